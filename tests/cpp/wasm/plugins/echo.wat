;; Answers {"value": <its input>}, so the caller sees exactly the object it sent.
(module
  (memory (export "memory") 5)
  (data (i32.const 0) "[\"echo\"]")
  (data (i32.const 1015) "{\"value\":")
  (func (export "kivo_markers") (result i64) (i64.const 8))
  (func (export "kivo_alloc") (param $n i32) (result i32) (i32.const 1024))
  (func (export "kivo_apply") (param $off i32) (param $len i32) (result i64)
    (i32.store8 (i32.add (local.get $off) (local.get $len)) (i32.const 125))
    (i64.or
      (i64.shl (i64.extend_i32_u (i32.sub (local.get $off) (i32.const 9))) (i64.const 32))
      (i64.extend_i32_u (i32.add (local.get $len) (i32.const 10))))))
