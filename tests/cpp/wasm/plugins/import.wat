;; Imports a host function, which plug-ins are never given.
(module
  (import "env" "log" (func $log (param i32)))
  (memory (export "memory") 1)
  (data (i32.const 0) "[\"log\"]")
  (func (export "kivo_markers") (result i64) (i64.const 7)))
