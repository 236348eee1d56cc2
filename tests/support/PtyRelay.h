// A serial cable for tests: two pseudo-terminal pairs, each slave the port of one end (open it by
// its name), and a relay thread between the masters that can damage bytes (lose, flip, insert)
// or cut the line both ways, and that lets bytes through as fast as the ptys take them or paced
// at a line's speed.
//
//   PtyRelay cable;                       // cable.one.name and cable.two.name: the two ports
//   cable.noise = 0.002;                  // of every byte: lost, flipped or one inserted before
//   cable.baud = 57600;                   // each way no faster than such a line (10 bits a byte)
//   cable.cut = true;                     // nothing passes any more
#ifndef TESTS_SUPPORT_PTYRELAY_H
#define TESTS_SUPPORT_PTYRELAY_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

struct Pty {
  int master = -1, slave = -1;
  std::string name;  // the slave's
  Pty();             // throws std::runtime_error when no pty can be had
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};

class PtyRelay {
 public:
  PtyRelay();
  ~PtyRelay();
  PtyRelay(const PtyRelay&) = delete;
  PtyRelay& operator=(const PtyRelay&) = delete;

  Pty one, two;
  std::atomic<bool> cut{false};
  std::atomic<double> noise{0};
  std::atomic<uint32_t> baud{0};     // 0: unpaced
  std::atomic<uint64_t> damaged{0};  // bytes lost, flipped or inserted so far
  std::atomic<uint64_t> passed{0};   // bytes that went through undamaged
  std::atomic<uint64_t> idle{0};     // rounds of 10 ms in which neither end sent anything

 private:
  void Run();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

#endif
