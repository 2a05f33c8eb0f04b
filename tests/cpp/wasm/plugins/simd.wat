;; Uses a SIMD instruction, which the interpreter does not accept.
(module
  (func (export "kivo_markers") (result i64)
    (drop (v128.const i32x4 0 0 0 0))
    (i64.const 0)))
