;; Counts its calls in a global and answers the count: every call must see a fresh instance.
(module
  (memory (export "memory") 1)
  (global $calls (mut i32) (i32.const 0))
  (data (i32.const 0) "[\"count\"]")
  (data (i32.const 100) "{\"value\":0}")
  (func (export "kivo_markers") (result i64) (i64.const 9))
  (func (export "kivo_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "kivo_apply") (param i32 i32) (result i64)
    (global.set $calls (i32.add (global.get $calls) (i32.const 1)))
    (i32.store8 (i32.const 109) (i32.add (i32.const 48) (global.get $calls)))
    (i64.const 0x640000000B)))
