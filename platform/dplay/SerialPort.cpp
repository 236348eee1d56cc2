// Serial ports (SerialPort.h): opening and setting up a device, and the line's thread over it.
#include "platform/dplay/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/dplay/Settings.h"

namespace dplay::serial {
namespace {

std::optional<speed_t> Speed(DWORD baud) {
  switch (baud) {
    case 110:
      return B110;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return std::nullopt;
  }
}

}  // namespace

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::string ComDevice(DWORD comPort) {
  if (comPort == 0) return {};
  const std::string name = "DPLAY_COM" + std::to_string(comPort) + "_DEVICE";
  std::string device = SettingText(name.c_str());
  if (device.empty()) device = "/dev/ttyS" + std::to_string(comPort - 1);
  return device;
}

HRESULT LineSettings(const DPCOMPORTADDRESS& a, termios& t) {
  const auto speed = Speed(a.dwBaudRate);
  if (!speed || a.dwStopBits > TWOSTOPBITS || a.dwParity > SPACEPARITY ||
      a.dwFlowControl > DPCPA_RTSDTRFLOW)
    return DPERR_INVALIDPARAMS;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  t.c_cflag |= CS8;
  // Eight data bits have no one-and-a-half stop bits; two is the nearer of what the line knows.
  if (a.dwStopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
  switch (a.dwParity) {
    case ODDPARITY:
      t.c_cflag |= PARENB | PARODD;
      break;
    case EVENPARITY:
      t.c_cflag |= PARENB;
      break;
    case MARKPARITY:
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case SPACEPARITY:
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  // A byte with a parity error is dropped; its frame then fails its checksum.
  if (a.dwParity != NOPARITY) t.c_iflag |= INPCK | IGNPAR;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (a.dwFlowControl == DPCPA_XONXOFFFLOW) t.c_iflag |= IXON | IXOFF;
  // termios has no DTR/DSR handshake: the DTR kinds use RTS/CTS, which a null-modem cable wires
  // the same way.
  if (a.dwFlowControl >= DPCPA_RTSFLOW) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, *speed);
  cfsetospeed(&t, *speed);
  return DP_OK;
}

HRESULT ConfigureLine(int fd, const DPCOMPORTADDRESS& a) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return DPERR_NOCONNECTION;
  if (HRESULT hr = LineSettings(a, t); FAILED(hr)) return hr;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return DPERR_NOCONNECTION;
  tcflush(fd, TCIOFLUSH);
  return DP_OK;
}

HRESULT OpenComPort(const DPCOMPORTADDRESS& a, int* fd) {
  *fd = -1;
  const std::string device = ComDevice(a.dwComPort);
  termios check{};
  if (device.empty() || FAILED(LineSettings(a, check))) return DPERR_INVALIDPARAMS;
  const int f = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) {
    switch (errno) {
      case ENOENT:
      case ENXIO:
      case ENODEV:
      case ENOTDIR:
        return DPERR_UNAVAILABLE;
      case EBUSY:
        return DPERR_BUSY;
      case EACCES:
      case EPERM:
      case EROFS:
        return DPERR_ACCESSDENIED;
      default:
        return DPERR_NOCONNECTION;
    }
  }
  // A lock, not TIOCEXCL alone: the exclusive mode does not hold against root.
  if (flock(f, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(f);
    return e == EWOULDBLOCK ? DPERR_BUSY : DPERR_NOCONNECTION;
  }
  if (!isatty(f)) {
    close(f);
    return DPERR_NOCONNECTION;
  }
  ioctl(f, TIOCEXCL);
  if (HRESULT hr = ConfigureLine(f, a); FAILED(hr)) {
    CloseComPort(f);
    return hr;
  }
  *fd = f;
  return DP_OK;
}

void CloseComPort(int fd) {
  if (fd < 0) return;
  ioctl(fd, TIOCNXCL);
  close(fd);
}

std::string OpenFailureText(const DPCOMPORTADDRESS& a, HRESULT result) {
  const std::string port = "COM" + std::to_string(a.dwComPort);
  const std::string setting = "DPLAY_COM" + std::to_string(a.dwComPort) + "_DEVICE";
  const bool named = !SettingText(setting.c_str()).empty();
  const std::string which =
      port + " (" + ComDevice(a.dwComPort) + (named ? ", from " + setting : "") + ")";
  switch (result) {
    case DPERR_UNAVAILABLE:
      return which + " cannot be opened: there is no such device." +
             (named ? "" : " " + setting + " may name another, such as /dev/ttyUSB0.");
    case DPERR_BUSY:
      return which + " cannot be opened: another program is using it.";
    case DPERR_ACCESSDENIED:
      return which +
             " cannot be opened: no permission (the user may need to be in the group "
             "that owns the device, often \"dialout\").";
    case DPERR_INVALIDPARAMS:
      if (a.dwComPort == 0) return "There is no serial port 0.";
      return which + " cannot be set to the speed, stop bits, parity or flow control asked for.";
    default:
      return which + " cannot be used: it is no serial line, or it refused its settings.";
  }
}

void ReportOpenFailure(const DPCOMPORTADDRESS& a, HRESULT result) {
  std::fprintf(stderr, "DirectPlay: %s\n", OpenFailureText(a, result).c_str());
}

// ---- The line ---------------------------------------------------------------------------------

namespace {
uint32_t NewEpoch() {
  std::random_device rd;
  return (static_cast<uint32_t>(rd()) << 1) | 1;  // never 0, which no end draws
}
}  // namespace

SerialLine::SerialLine(int fd, Link::Options options, Handlers handlers)
    : fd_(fd),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      handlers_(std::move(handlers)),
      link_(NewEpoch(), options) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "dplay serial");  // for top -H and /proc
    Run();
  });
}

void SerialLine::Stop() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
}

SerialLine::~SerialLine() {
  Stop();
  {
    // What is still on its way gets a moment to leave (a last message before closing).
    win32::LockGuard g(m_);
    const uint64_t until = NowMs() + 200;
    while (!link_.Output().empty() && NowMs() < until) {
      const ssize_t n = write(fd_, link_.Output().data(), link_.Output().size());
      if (n > 0) {
        link_.Written(static_cast<size_t>(n));
      } else {
        pollfd p{fd_, POLLOUT, 0};
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        poll(&p, 1, 10);
      }
    }
  }
  CloseComPort(fd_);
  if (wake_ >= 0) close(wake_);
}

void SerialLine::Wake() {
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

uint64_t SerialLine::SendGuaranteed(std::vector<uint8_t> bytes) {
  if (failed_) return 0;
  uint64_t ticket = 0;
  {
    win32::LockGuard g(m_);
    if (link_.SendGuaranteed(std::move(bytes), NowMs())) ticket = link_.Accepted();
  }
  Wake();
  return ticket;
}

bool SerialLine::SendOnce(std::vector<uint8_t> bytes) {
  if (failed_) return false;
  bool ok;
  {
    win32::LockGuard g(m_);
    ok = link_.SendOnce(std::move(bytes), NowMs());
  }
  Wake();
  return ok;
}

size_t SerialLine::Unacknowledged() {
  win32::LockGuard g(m_);
  return link_.Unacknowledged();
}
uint64_t SerialLine::DroppedFrames() {
  win32::LockGuard g(m_);
  return link_.DroppedFrames();
}
uint64_t SerialLine::Repeats() {
  win32::LockGuard g(m_);
  return link_.Repeats();
}

// The line failed (the device went, or its descriptor broke): its other end is lost for good,
// as a pulled cable's is once it falls silent, and the thread ends.
void SerialLine::Fail(const char* step, int error) {
  failed_ = true;
  std::fprintf(stderr, "DirectPlay: the serial line failed (%s: %s); its other end is lost.\n",
               step, std::strerror(error));
  if (handlers_.lost) handlers_.lost();
}

void SerialLine::Run() {
  std::vector<uint8_t> buf(4096);
  bool lostReported = false;
  uint64_t acknowledged = 0;
  while (!stop_) {
    std::vector<Link::Message> got;
    bool lostNow = false;
    bool restarted = false;
    int timeout;
    bool wantWrite;
    {
      win32::LockGuard g(m_);
      const uint64_t now = NowMs();
      link_.Tick(now);
      if (link_.Silent(now) && !lostReported) {
        lostReported = true;
        lostNow = true;
      }
      wantWrite = !link_.Output().empty();
      const uint64_t next = link_.NextTick();
      timeout = next <= now ? 0 : static_cast<int>(std::min<uint64_t>(next - now, 50));
    }
    if (lostNow && handlers_.lost) handlers_.lost();
    pollfd p[2] = {{fd_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                   {wake_, POLLIN, 0}};
    if (poll(p, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      return Fail("poll", errno);
    }
    if (p[0].revents & POLLNVAL) return Fail("poll", EBADF);
    if (p[1].revents & POLLIN) {
      uint64_t v;
      (void)!read(wake_, &v, sizeof v);
    }
    int error = 0;
    const char* step = nullptr;
    uint64_t nowAcknowledged;
    {
      win32::LockGuard g(m_);
      // A hang-up or an error shows in the read that follows it.
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = read(fd_, buf.data(), buf.size());
        if (n > 0) {
          const auto before = link_.PeerEpoch();
          link_.Received(buf.data(), static_cast<size_t>(n), NowMs(), got);
          restarted = before && link_.PeerEpoch() != before;
          if (!link_.Silent(NowMs())) lostReported = false;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          error = errno;
          step = "read";
        } else if (n == 0 && (p[0].revents & POLLHUP)) {
          error = EPIPE;  // the other side of the device closed
          step = "read";
        }
      }
      if (!step && !link_.Output().empty()) {
        const ssize_t n = write(fd_, link_.Output().data(), link_.Output().size());
        if (n > 0) {
          link_.Written(static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          error = errno;
          step = "write";
        }
      }
      nowAcknowledged = link_.Acknowledged();
    }
    if (restarted && handlers_.restarted) handlers_.restarted();
    for (Link::Message& m : got)
      if (handlers_.message) handlers_.message(std::move(m));
    if (nowAcknowledged != acknowledged && handlers_.acknowledged)
      handlers_.acknowledged(nowAcknowledged);
    acknowledged = nowAcknowledged;
    if (step) return Fail(step, error);
  }
}

}  // namespace dplay::serial
