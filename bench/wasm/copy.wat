;; Copies 1 MiB word by word in a loop, 20 times: a memory-bound loop of loads and stores.
(module
  (memory 32)
  (func (export "run") (result i32)
    (local $round i32) (local $i i32)
    (loop $rounds
      (local.set $i (i32.const 0))
      (loop $words
        (i32.store offset=1048576 (local.get $i)
          (i32.add (i32.load (local.get $i)) (local.get $round)))
        (local.set $i (i32.add (local.get $i) (i32.const 4)))
        (br_if $words (i32.lt_u (local.get $i) (i32.const 1048576))))
      (local.set $round (i32.add (local.get $round) (i32.const 1)))
      (br_if $rounds (i32.lt_u (local.get $round) (i32.const 20))))
    (i32.load (i32.const 1048580))))
