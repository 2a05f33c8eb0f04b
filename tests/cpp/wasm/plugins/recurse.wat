;; Recurses without end in kivo_apply: the call depth limit must stop it, not the native stack.
(module
  (memory (export "memory") 1)
  (data (i32.const 0) "[\"deep\"]")
  (func (export "kivo_markers") (result i64) (i64.const 8))
  (func (export "kivo_alloc") (param i32) (result i32) (i32.const 1024))
  (func $down (param i32) (result i32) (call $down (i32.add (local.get 0) (i32.const 1))))
  (func (export "kivo_apply") (param i32 i32) (result i64)
    (i64.extend_i32_u (call $down (i32.const 0)))))
