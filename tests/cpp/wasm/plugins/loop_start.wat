;; Never finishes its start function: loading must fail when fuel runs out.
(module
  (memory (export "memory") 1)
  (func $start (loop $forever (br $forever)))
  (start $start)
  (func (export "kivo_markers") (result i64) (i64.const 8)))
