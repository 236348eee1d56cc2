#include "tests/support/NetNs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/support/Process.h"

extern char** environ;

namespace netns {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> NextNetwork{0};

// Every child of a network dies with the thread that started it, even when the test crashes,
// and goes with SIGKILL at its end: its namespace must not outlive the test.
ChildOptions InHost(int ns, ChildOutput output, bool input) {
  ChildOptions o;
  o.netns = ns;
  o.output = output;
  o.input = input;
  o.endsWithStarter = true;
  o.endGrace = std::chrono::milliseconds(0);
  return o;
}

int RunCommand(int ns, const std::vector<std::string>& args, bool quiet = true) {
  Child c(args, InHost(ns, quiet ? ChildOutput::Discard : ChildOutput::Inherit, false));
  if (!c.Started()) return 127;
  const auto status = c.Wait(std::chrono::minutes(2));
  if (!status) return 128 + SIGKILL;
  return status->signal ? 128 + status->signal : status->code;
}

void Must(int ns, const std::vector<std::string>& args) {
  if (RunCommand(ns, args) == 0) return;
  std::string line;
  for (const std::string& s : args) line += (line.empty() ? "" : " ") + s;
  throw std::runtime_error("network set-up failed: " + line);
}

bool Alive(pid_t pid) {
  return kill(pid, 0) == 0 || errno == EPERM;
}

bool DeadOthers(const std::string& name) {
  if (name.rfind("zbn", 0) != 0) return false;
  const pid_t pid = static_cast<pid_t>(atoi(name.c_str() + 3));
  return pid > 0 && pid != getpid() && !Alive(pid);
}

// The vde switches' control sockets live in a folder per network under here.
const std::filesystem::path VdeRoot = "/tmp";

// The vde folders of test processes that died before they could remove theirs (namespaces
// need no such care: they go with the last descriptor and process in them).
void RemoveStale() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(VdeRoot, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name.ends_with("-vde") && DeadOthers(name))
      std::filesystem::remove_all(e.path(), ec);
  }
}

// A vde switch makes its control socket last: once it is there, plugs may connect.
bool WaitForPath(const std::filesystem::path& p, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  std::error_code ec;
  while (!std::filesystem::exists(p, ec)) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool WriteFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// "net:[4026531840]": how the kernel names a namespace in /proc/*/ns/net and /proc/*/fd/*.
std::string IdentityOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  return "net:[" + std::to_string(st.st_ino) + "]";
}

// A fresh network namespace with loopback down, held by the descriptor returned. A thread of
// its own makes it and ends, so no thread of the caller ever leaves its namespace (a normal
// user's could not come back to the machine's).
int NewNamespace() {
  int made = -1, error = 0;
  std::thread([&] {
    if (unshare(CLONE_NEWNET) == 0) made = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    error = errno;
  }).join();
  if (made < 0)
    throw std::runtime_error(std::string("cannot make a network namespace: ") +
                             std::strerror(error));
  return made;
}

// Inside may take a thread to a host and back: root may always come back; a normal user, in
// a user namespace of its own, only once the process has left the machine's namespace
// (IsolateProcess), which that user namespace does not own.
std::atomic<bool> InUserNamespace{false};
std::atomic<bool> Isolated{false};

// How another process (ip, run by us) reaches a namespace this process holds.
std::string PathOf(int fd) {
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
}

}  // namespace

std::string GainPrivilege() {
  static std::string why;  // the first answer holds for the process's life
  static bool tried = false;
  if (tried || geteuid() == 0) return why;
  tried = true;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER) != 0) {
    why = errno == EINVAL ? "this process has threads already: it must make its user namespace "
                            "before it starts any"
                          : std::string("unshare(CLONE_NEWUSER): ") + std::strerror(errno) +
                                " (are unprivileged user namespaces turned off?)";
    return why;
  }
  // Root inside is the user outside; groups cannot be set (the kernel's rule for this mapping).
  if (!WriteFile("/proc/self/setgroups", "deny") ||
      !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    why = std::string("cannot map this user into its user namespace: ") + std::strerror(errno);
  InUserNamespace = true;
  return why;
}

namespace {

// A test that makes a network may run after others have started threads (a relay, a reader),
// when a user namespace can no longer be entered: a test process of a normal user takes it
// before main, while it has one thread. Listing the tests (CTest's discovery, at build time)
// takes none.
bool Listing() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  for (std::string arg; std::getline(in, arg, '\0');)
    if (arg == "--gtest_list_tests") return true;
  return false;
}

[[maybe_unused]] const bool EarlyPrivilege = [] {
  if (geteuid() == 0 || Listing()) return false;
  return GainPrivilege().empty();
}();

}  // namespace

// ---- Network --------------------------------------------------------------------------------

std::string Network::Prefix() {
  return "zbn" + std::to_string(getpid()) + "-";
}

std::vector<std::string> Network::InUse() {
  std::vector<std::string> ids;
  const auto take = [&](const std::filesystem::path& link) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(link, ec).string();
    if (!ec && target.rfind("net:[", 0) == 0) ids.push_back(target);
  };
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    take(proc.path() / "ns/net");
    std::error_code fdEc;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdEc))
      take(fd.path());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Network::Network(int hosts) {
  RemoveStale();
  if (const std::string why = GainPrivilege(); !why.empty())
    throw std::runtime_error("cannot make a network: " + why);
  const std::string base = Prefix() + std::to_string(NextNetwork++) + "-";
  vdeDir_ = (VdeRoot / (base + "vde")).string();
  try {
    bridgeFd_ = NewNamespace();
    bridge_ = PathOf(bridgeFd_);
    Must(bridgeFd_, {"ip", "link", "set", "lo", "up"});
    Must(bridgeFd_, {"ip", "link", "add", "br0", "type", "bridge"});
    Must(bridgeFd_, {"ip", "link", "set", "br0", "up"});
    for (int i = 0; i < hosts; ++i) {
      const int ns = NewNamespace();
      hostFds_.push_back(ns);
      hosts_.push_back(PathOf(ns));
      Must(ns, {"ip", "link", "set", "lo", "up"});
      const std::string port = "p" + std::to_string(i);
      Must(bridgeFd_, {"ip", "link", "add", port, "type", "veth", "peer", "name", Interface,
                       "netns", hosts_.back()});
      Must(bridgeFd_, {"ip", "link", "set", port, "master", "br0"});
      Must(bridgeFd_, {"ip", "link", "set", port, "up"});
      Must(ns,
           {"ip", "addr", "add", Address(i) + "/24", "broadcast", Broadcast(), "dev", Interface});
      Must(ns, {"ip", "link", "set", Interface, "up"});
    }
  } catch (...) {
    Remove();
    throw;
  }
}

Network::~Network() {
  Remove();
}

std::vector<std::string> Network::Identities() const {
  std::vector<std::string> ids;
  for (int fd : hostFds_) ids.push_back(IdentityOf(fd));
  if (bridgeFd_ >= 0) ids.push_back(IdentityOf(bridgeFd_));
  return ids;
}

void Network::Remove() {
  for (pid_t pid : children_) {
    // A namespace lives as long as a process in it: children still running go first.
    if (waitpid(pid, nullptr, WNOHANG) == 0) kill(pid, SIGKILL);
  }
  children_.clear();
  // The plugs before their switches; each is killed and reaped by its Child.
  wires_.clear();
  vde_.clear();
  std::error_code ec;
  if (!vdeDir_.empty()) std::filesystem::remove_all(vdeDir_, ec);
  // The namespaces go with their last descriptor: nothing is mounted or named for them.
  for (int fd : hostFds_) close(fd);
  if (bridgeFd_ >= 0) close(bridgeFd_);
  hostFds_.clear();
  bridgeFd_ = -1;
  hosts_.clear();
  bridge_.clear();
}

std::string Network::Address(int host) const {
  return "10.77.0." + std::to_string(host + 1);
}

Child Network::Run(int host, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env) {
  ChildOptions o = InHost(hostFds_.at(host), ChildOutput::Lines, true);
  o.env = env;
  Child c(argv, o);
  if (c.Started()) children_.push_back(c.Pid());
  return c;
}

Child Network::RunSelf(int host, const std::vector<std::string>& args,
                       const std::vector<std::string>& env) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw std::runtime_error("cannot find the test binary");
  self[n] = 0;
  std::vector<std::string> argv{self};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(host, argv, env);
}

int Network::Exec(int host, const std::vector<std::string>& argv) {
  return RunCommand(hostFds_.at(host), argv);
}

void Network::SetLoss(int host, int percent) {
  const int ns = hostFds_.at(host);
  RunCommand(ns, {"nft", "delete", "table", "inet", "zbloss"});
  if (percent <= 0) return;
  const std::string p = std::to_string(percent);
  Must(ns, {"nft", "add", "table", "inet", "zbloss"});
  Must(ns, {"nft", "add", "chain", "inet", "zbloss", "in",
            "{ type filter hook input priority 0 ; policy accept ; }"});
  Must(ns, {"nft", "add", "chain", "inet", "zbloss", "out",
            "{ type filter hook output priority 0 ; policy accept ; }"});
  for (const char* way : {"in", "out"}) {
    std::vector<std::string> rule{
        "nft", "add", "rule", "inet", "zbloss", way, way[0] == 'i' ? "iifname" : "oifname", link_};
    if (percent < 100) rule.insert(rule.end(), {"numgen", "random", "mod", "100", "<", p});
    rule.push_back("drop");
    Must(ns, rule);
  }
}

void Network::SetDelay(int host, int ms) {
  hosts_.at(host);
  if (ms < 0) throw std::invalid_argument("a delay is 0 ms or more");
  if (wires_.empty()) MoveToVde();
  StartWire(host, ms);
  WaitReachable(host);
}

bool Network::CanDelay() {
  // The switches make their taps through the tun device, which Debian opens to everyone.
  return access("/dev/net/tun", R_OK | W_OK) == 0 && HaveTool("vde_switch") &&
         HaveTool("wirefilter");
}

void Network::MoveToVde() {
  namespace fs = std::filesystem;
  if (access("/dev/net/tun", R_OK | W_OK) != 0)
    throw std::runtime_error("a delayed link needs /dev/net/tun, which this user may not open");
  std::error_code ec;
  fs::remove_all(vdeDir_, ec);
  if (!fs::create_directories(vdeDir_, ec)) throw std::runtime_error("cannot make " + vdeDir_);
  // A switch reads commands from its standard input and ends when it closes: the pipe stays
  // open as long as the network.
  auto start = [&](int ns, const std::vector<std::string>& argv) {
    return Child(argv, InHost(ns, ChildOutput::Discard, true));
  };
  const auto sock = [&](const std::string& name) { return (fs::path(vdeDir_) / name).string(); };
  vde_.push_back(start(bridgeFd_, {"vde_switch", "-s", sock("hub")}));
  if (!WaitForPath(fs::path(sock("hub")) / "ctl", std::chrono::seconds(20)))
    throw std::runtime_error("vde_switch did not start in the bridge's namespace");
  for (size_t i = 0; i < hosts_.size(); ++i) {
    const int ns = hostFds_[i];
    const std::string name = "h" + std::to_string(i);
    // The switch makes the tap in its own namespace: the host's.
    vde_.push_back(start(ns, {"vde_switch", "-s", sock(name), "-t", DelayedInterface}));
    if (!WaitForPath(fs::path(sock(name)) / "ctl", std::chrono::seconds(20)))
      throw std::runtime_error("vde_switch did not start in host " + std::to_string(i));
    const std::string address = Address(static_cast<int>(i)) + "/24";
    Must(ns, {"ip", "addr", "del", address, "dev", Interface});
    Must(ns, {"ip", "link", "set", Interface, "down"});
    Must(ns, {"ip", "addr", "add", address, "broadcast", Broadcast(), "dev", DelayedInterface});
    Must(ns, {"ip", "link", "set", DelayedInterface, "up"});
  }
  link_ = DelayedInterface;
  wires_.resize(hosts_.size());
  for (size_t i = 0; i < hosts_.size(); ++i) StartWire(static_cast<int>(i), 0);
}

void Network::StartWire(int host, int ms) {
  Child& wire = wires_.at(static_cast<size_t>(host));
  wire = Child();  // the old one killed and reaped first: one plug per switch pair
  const std::string from = vdeDir_ + "/h" + std::to_string(host);
  wire = Child({"wirefilter", "-v", from + ":" + vdeDir_ + "/hub", "-d", std::to_string(ms)},
               InHost(bridgeFd_, ChildOutput::Discard, true));
}

// A datagram to a port nobody serves comes back as ICMP "port unreachable", which a connected
// UDP socket reports as ECONNREFUSED: proof that both ways work, with no echo needed.
void Network::WaitReachable(int host) {
  if (hosts_.size() < 2) return;
  const int peer = host == 0 ? 1 : 0;
  const std::string address = Address(peer);
  const int ns = hostFds_.at(host);
  bool reached = false;
  // On a thread of its own that ends in the host: the caller's threads stay where they are.
  std::thread([&] {
    if (setns(ns, CLONE_NEWNET) != 0) return;
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      const auto end = Clock::now() + std::chrono::seconds(20);
      while (!reached && Clock::now() < end) {
        const char probe = 0;
        if (send(s, &probe, 1, 0) < 0 && errno == ECONNREFUSED) reached = true;
        pollfd p{s, POLLIN | POLLERR, 0};
        if (!reached && poll(&p, 1, 100) == 1) {
          char buf[4];
          reached = recv(s, buf, sizeof buf, MSG_DONTWAIT) < 0 && errno == ECONNREFUSED;
        }
      }
    }
    if (s >= 0) close(s);
  }).join();
  if (!reached)
    throw std::runtime_error("the delayed link of host " + std::to_string(host) +
                             " does not carry");
}

// ---- Inside ---------------------------------------------------------------------------------

Inside::Inside(const Network& net, int host) {
  if (InUserNamespace && !Isolated)
    throw std::runtime_error(
        "a normal user's thread could not come back from a host to the machine's namespace: "
        "the test process isolates itself first (IsolateProcess)");
  const int fd = net.hostFds_.at(host);
  previous_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (previous_ < 0 || setns(fd, CLONE_NEWNET) != 0) {
    if (previous_ >= 0) close(previous_);
    previous_ = -1;
    throw std::runtime_error("cannot enter host " + std::to_string(host));
  }
}

Inside::~Inside() {
  if (previous_ >= 0) {
    setns(previous_, CLONE_NEWNET);
    close(previous_);
  }
}

std::string Isolate() {
  if (std::string why = GainPrivilege(); !why.empty()) return why;
  if (unshare(CLONE_NEWNET) != 0)
    return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  Isolated = true;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::string("a socket in the new namespace: ") + std::strerror(errno);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  const int error = errno;
  close(s);
  return ok ? std::string() : std::string("loopback up: ") + std::strerror(error);
}

bool IsolateProcess() {
  const std::string why = Isolate();
  if (!why.empty()) std::cerr << "cannot make a network namespace: " << why << "\n";
  return why.empty();
}

}  // namespace netns
