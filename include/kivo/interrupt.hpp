// The optional question "should long work stop now?" asked by long-running core loops; the
// binding answers it from the interpreter's pending signals.
#pragma once
namespace kivo {
struct InterruptCheck {
  bool (*poll)(void* context) = nullptr;
  void* context = nullptr;
  bool requested() const { return poll != nullptr && poll(context); }
};
}  // namespace kivo
