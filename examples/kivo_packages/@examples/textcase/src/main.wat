;; A marker plug-in: `upper` turns the ASCII letters of a key's value text to capitals.
;;
;; The input is {"args":[...],"marker":"upper","value":"..."} with "value" last, so the text
;; ends in `"}` and the value text starts after the first `,"value":"` (inside JSON strings a
;; quote is always escaped, so that sequence cannot occur in the args or the marker). The answer
;; {"value":"..."} is made in place: the prefix is written over that sequence and the letters
;; are changed where they stand, leaving escape sequences such as \n and \u00e9 intact.
;;
;; Build: wat2wasm main.wat -o main.wasm
(module
  (memory (export "memory") 9)
  (data (i32.const 0) "[\"upper\"]")
  (data (i32.const 16) ",\"value\":\"")
  (data (i32.const 32) "{\"value\":\"")

  (func (export "kivo_markers") (result i64) (i64.const 9))

  ;; One input per instance: it always goes to the same place, after the constants.
  (func (export "kivo_alloc") (param i32) (result i32) (i32.const 1024))

  ;; 1 if the ten bytes at $at are `,"value":"`.
  (func $is_value_member (param $at i32) (result i32)
    (local $k i32)
    (block $differs
      (loop $next
        (br_if $differs (i32.ne (i32.load8_u (i32.add (local.get $at) (local.get $k)))
                                (i32.load8_u offset=16 (local.get $k))))
        (local.set $k (i32.add (local.get $k) (i32.const 1)))
        (br_if $next (i32.lt_u (local.get $k) (i32.const 10))))
      (return (i32.const 1)))
    (i32.const 0))

  (func (export "kivo_apply") (param $off i32) (param $len i32) (result i64)
    (local $text i32) (local $end i32) (local $at i32) (local $c i32)
    (local.set $end (i32.add (local.get $off) (local.get $len)))
    (local.set $at (local.get $off))
    (block $found
      (loop $scan
        (br_if $found (call $is_value_member (local.get $at)))
        (local.set $at (i32.add (local.get $at) (i32.const 1)))
        (br_if $scan (i32.lt_u (i32.add (local.get $at) (i32.const 10)) (local.get $end)))
        (unreachable)))
    (local.set $text (i32.add (local.get $at) (i32.const 10)))
    (memory.copy (local.get $at) (i32.const 32) (i32.const 10))
    ;; Up to the closing `"}`.
    (local.set $c (local.get $text))
    (block $done
      (loop $each
        (br_if $done (i32.ge_u (local.get $c) (i32.sub (local.get $end) (i32.const 2))))
        (if (i32.eq (i32.load8_u (local.get $c)) (i32.const 92))
          (then
            (local.set $c (i32.add (local.get $c) (i32.const 2)))
            (br $each)))
        (if (i32.lt_u (i32.sub (i32.load8_u (local.get $c)) (i32.const 97)) (i32.const 26))
          (then (i32.store8 (local.get $c) (i32.sub (i32.load8_u (local.get $c)) (i32.const 32)))))
        (local.set $c (i32.add (local.get $c) (i32.const 1)))
        (br $each)))
    (i64.or (i64.shl (i64.extend_i32_u (local.get $at)) (i64.const 32))
            (i64.extend_i32_u (i32.sub (local.get $end) (local.get $at))))))
