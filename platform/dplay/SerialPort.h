// Serial ports: COMn's device, opening and setting it up through termios from a DPCOMPORTADDRESS,
// and a line that runs the link layer over it on a thread of its own.
#ifndef PLATFORM_DPLAY_SERIALPORT_H
#define PLATFORM_DPLAY_SERIALPORT_H

#include <termios.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dplay/DPlayApi.h"
#include "platform/dplay/SerialLink.h"
#include "platform/win32/Locks.h"

namespace dplay::serial {

// DPLAY_COMn_DEVICE when set, else /dev/ttyS(n-1); empty for port 0.
std::string ComDevice(DWORD comPort);

// Opens COMn for this process alone and sets it up raw, with the address's speed, stop bits,
// parity and flow control. DP_OK and the descriptor, or:
//   DPERR_INVALIDPARAMS  port 0, or a speed, stop bits, parity or flow control we do not know
//   DPERR_UNAVAILABLE    no such device
//   DPERR_BUSY           another program (or object) has it open
//   DPERR_ACCESSDENIED   no permission to open it
//   DPERR_NOCONNECTION   it is no serial line (termios refuses it), or another failure
HRESULT OpenComPort(const DPCOMPORTADDRESS& address, int* fd);
// Closes a port that OpenComPort opened. Its exclusive mode is cleared first: on a line that
// outlives the descriptor (a pseudo-terminal whose other side stays open) it would stay set and
// refuse every later open but root's.
void CloseComPort(int fd);
// The sentence for the user when OpenComPort failed with `result`: the result texts are
// DirectPlay's, written for sessions, and say nothing of devices.
std::string OpenFailureText(const DPCOMPORTADDRESS& address, HRESULT result);
// Writes it to the standard error, where a program's user sees it beside the result's text.
void ReportOpenFailure(const DPCOMPORTADDRESS& address, HRESULT result);
// The termios settings alone, for a descriptor already open.
HRESULT ConfigureLine(int fd, const DPCOMPORTADDRESS& address);
// What ConfigureLine sets, made from `t` (DPERR_INVALIDPARAMS for values we do not know).
HRESULT LineSettings(const DPCOMPORTADDRESS& address, termios& t);

// The link layer over an open line. Messages and the loss of the peer are reported on the line's
// thread, never with its lock held, so a handler may send. A line whose device fails (a read,
// write or poll error, a hang-up) reports its peer lost at once, says why on stderr, and stops.
class SerialLine {
 public:
  struct Handlers {
    std::function<void(Link::Message&&)> message;
    std::function<void()> lost;  // the peer was heard and then fell silent
    // The peer started again (a new epoch); called before the new peer's first messages.
    std::function<void()> restarted;
    // Guaranteed messages up to this ticket (SendGuaranteed's) have been acknowledged.
    std::function<void(uint64_t)> acknowledged;
  };
  // Takes the descriptor (closed with the line).
  SerialLine(int fd, Link::Options options, Handlers handlers);
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Ends the line's thread: no handler runs after this returns. The destructor does it too; an
  // owner whose handlers reach the line through a pointer of its own stops it first.
  void Stop();

  // The message's ticket (counting from 1), or 0 when it is refused: too large, a peer that
  // does not acknowledge, or a line that has failed (it never carries anything again).
  uint64_t SendGuaranteed(std::vector<uint8_t> bytes);
  bool SendOnce(std::vector<uint8_t> bytes);
  bool Failed() const { return failed_; }
  size_t Unacknowledged();
  uint64_t DroppedFrames();
  uint64_t Repeats();

 private:
  void Run();
  void Wake();
  void Fail(const char* step, int error);

  int fd_;
  int wake_;  // an eventfd: sends wake the thread to write
  Handlers handlers_;
  win32::Mutex m_;
  Link link_ ZB_GUARDED_BY(m_);
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

uint64_t NowMs();

}  // namespace dplay::serial

#endif
