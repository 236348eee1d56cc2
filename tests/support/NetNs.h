// Networks of our own for tests that send: network namespaces ("hosts") with loopback up,
// each joined by a veth pair to one bridge that lives in a namespace of its own, so nothing ever
// touches the machine's own namespace. Children run in a chosen host; loss is applied with
// nftables, delay with a vde wirefilter (the kernel has no netem). The namespaces are held by
// descriptors of the test process, never mounted or named, so they go when the Network ends or
// the process dies, whatever the test did; a normal user's test process makes them inside a
// user namespace of its own (GainPrivilege), so no root is needed.
//
//   netns::Network net(2);                      // hosts 0 and 1: 10.77.0.1 and 10.77.0.2
//   netns::Child a = net.Run(0, {"/bin/prog", "--listen"});
//   { netns::Inside in(net, 1); /* sockets made here belong to host 1 */ }
//   net.SetLoss(1, 10);                         // 10 % of host 1's packets, each way
//   net.SetDelay(1, 20);                        // host 1's packets 20 ms late, each way
#ifndef TESTS_SUPPORT_NETNS_H
#define TESTS_SUPPORT_NETNS_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace netns {

// A child in a host: its standard input and output on pipes (stderr is the test's), killed and
// reaped when it goes, and by the kernel when the thread that started it ends.
using Child = ::Child;

class Network {
 public:
  // `hosts` namespaces on one bridge. Throws std::runtime_error (with the failing command) when
  // the network cannot be made; what was made by then is removed.
  explicit Network(int hosts);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  int Hosts() const { return static_cast<int>(hosts_.size()); }
  // A path to the namespace that commands of ours take where `ip` wants a namespace
  // ("ip link set X netns PATH", "nsenter --net=PATH"), valid while the Network lives.
  const std::string& Namespace(int host) const { return hosts_.at(host); }
  const std::string& BridgeNamespace() const { return bridge_; }
  // The host's IPv4 address on the bridge (10.77.0.<host + 1>) and the network's broadcast.
  std::string Address(int host) const;
  static std::string Broadcast() { return "10.77.0.255"; }
  static constexpr const char* Interface = "eth0";         // the host's side of its veth pair
  static constexpr const char* DelayedInterface = "vde0";  // its tap, once a delay is set
  // Where the host's packets to the others go now: Interface, or DelayedInterface.
  const std::string& LinkInterface() const { return link_; }

  // Starts argv (argv[0] a path, or a name looked up in PATH) in the host's namespace, with
  // `env` ("NAME=value") added to the environment.
  Child Run(int host, const std::vector<std::string>& argv,
            const std::vector<std::string>& env = {});
  // The test binary itself again (/proc/self/exe) with these arguments: a runtime test process.
  Child RunSelf(int host, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {});
  // Drops `percent` (0 to 100) of the host's packets on its link, in and out, at random;
  // 0 removes the loss. Loopback is never touched.
  void SetLoss(int host, int percent);
  // Holds every packet of the host's link `ms` (0 or more) before it goes on, in and out, so two
  // hosts delayed by a and b see a one-way delay of a + b. The first call moves every host off
  // the bridge onto a vde network with the same addresses (in each host a vde_switch with a tap,
  // joined by a wirefilter of its own to one hub switch); later calls change only the host's
  // wirefilter. Returns once the host reaches the others again. Needs vde_switch and wirefilter.
  void SetDelay(int host, int ms);
  // SetDelay can work here: vde_switch and wirefilter are installed and the tun device opens.
  static bool CanDelay();
  // A command inside the host's namespace (`ip`, `nft`, ...); its exit status.
  int Exec(int host, const std::vector<std::string>& argv);

  // What this test process names its files after (the vde folders in /tmp).
  static std::string Prefix();
  // The hosts' and the bridge's namespaces as the kernel names them ("net:[4026532123]").
  std::vector<std::string> Identities() const;
  // The network namespaces that some process we may look at is in or holds open now (for
  // checks that everything went).
  static std::vector<std::string> InUse();

 private:
  friend class Inside;
  void Remove();
  void MoveToVde();
  void StartWire(int host, int ms);
  void WaitReachable(int host);
  std::vector<int> hostFds_;
  int bridgeFd_ = -1;
  std::vector<std::string> hosts_;  // their paths
  std::string bridge_;
  std::vector<pid_t> children_;
  std::string link_ = Interface;
  std::string vdeDir_;        // the switches' control sockets, made by the first SetDelay
  std::vector<Child> vde_;    // the hub and the hosts' switches
  std::vector<Child> wires_;  // one wirefilter per host, to the hub
};

// While it lives, the calling thread is inside the host's namespace: sockets it makes (and
// threads it starts) belong to that host for good. Restores the thread's namespace at the end.
// For a normal user, only in a process that called IsolateProcess.
class Inside {
 public:
  Inside(const Network& net, int host);
  ~Inside();
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;

 private:
  int previous_ = -1;
};

// For a process that is not root: enters a user namespace of its own in which it is root (the
// user outside), so that it may make network namespaces; nothing for root. The process stays
// in the machine's network namespace (its X servers must, to be seen by every other server
// there), which its threads could not re-enter once they left: only an isolated process
// (IsolateProcess) takes a thread Inside a host. It must happen
// while the process has one thread: every test process that links this does it before main
// (unless it only lists its tests), and a Network asks again. Empty, or why it could not.
std::string GainPrivilege();

// Puts the whole process into a fresh namespace of its own with loopback up: a test binary
// whose every socket must stay off the machine's network calls it in main, once it knows that
// it runs tests (not when it only lists them). Empty, or why the process may not.
std::string Isolate();
// The same, false with the reason on standard error (for the benchmarks' mains).
bool IsolateProcess();

}  // namespace netns

#endif
