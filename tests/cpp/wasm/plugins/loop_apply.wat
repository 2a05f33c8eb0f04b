;; Never returns from kivo_apply: fuel must end it.
(module
  (memory (export "memory") 1)
  (data (i32.const 0) "[\"spin\"]")
  (func (export "kivo_markers") (result i64) (i64.const 8))
  (func (export "kivo_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "kivo_apply") (param i32 i32) (result i64)
    (loop $forever (br $forever))
    (i64.const 0)))
