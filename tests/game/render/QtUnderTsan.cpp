// Painting a window hands parts of the image work to Qt's pooled threads, which Qt (built without
// ThreadSanitizer) synchronises through futexes the sanitizer cannot see; it then reports the
// image's bytes changing hands between those threads and the main thread. Calls that Qt's own
// libraries make are left out; every access of our code is still checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Gui.so.6\ncalled_from_lib:libQt6Core.so.6\n";
}
