// A home network's DNS server for the tests: UDP, and TCP on the same port when asked, on a
// loopback address. Each query is answered with the datagrams a script gives for it, and every
// query it got is kept, in order.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessora::teste {

class ServidorDNSRede {
 public:
  /// The datagrams that answer one query (none: silence); over TCP only the first is sent.
  using Roteiro = std::function<std::vector<std::string>(const std::string& q, bool tcp)>;

  /// A server on `ip` (IPv4) at a free port; with `tcp`, also a TCP listener on that port.
  explicit ServidorDNSRede(Roteiro roteiro, bool tcp = false, const std::string& ip = "127.0.0.1")
      : roteiro_(std::move(roteiro)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    udp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    socklen_t n = sizeof a;
    ::bind(udp_, reinterpret_cast<sockaddr*>(&a), n);
    ::getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    if (tcp) {
      tcp_ = ::socket(AF_INET, SOCK_STREAM, 0);
      const int um = 1;
      ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
      ::bind(tcp_, reinterpret_cast<sockaddr*>(&a), n);
      ::listen(tcp_, 4);
    }
    linha_ = std::thread([this] { servir(); });
  }
  ServidorDNSRede(const ServidorDNSRede&) = delete;
  ServidorDNSRede& operator=(const ServidorDNSRede&) = delete;
  ~ServidorDNSRede() {
    parar_ = true;
    linha_.join();
    ::close(udp_);
    if (tcp_ >= 0) ::close(tcp_);
  }

  uint16_t porta() const { return porta_; }
  /// "127.0.0.1:port", as the proxy is given it.
  std::string endereco() const { return "127.0.0.1:" + std::to_string(porta_); }
  /// Every query received so far, UDP and TCP, in order.
  std::vector<std::string> consultas() {
    std::lock_guard t(mu_);
    return consultas_;
  }
  /// Waits for the n-th query (at most 10 s) and returns every query received.
  std::vector<std::string> esperarConsultas(size_t n) {
    std::unique_lock t(mu_);
    cv_.wait_for(t, std::chrono::seconds(10), [&] { return consultas_.size() >= n; });
    return consultas_;
  }

 private:
  void anotar(const std::string& q) {
    {
      std::lock_guard t(mu_);
      consultas_.push_back(q);
    }
    cv_.notify_all();
  }

  void servir() {
    std::string buf(65535, '\0');
    while (!parar_) {
      pollfd p[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
      if (::poll(p, tcp_ >= 0 ? 2 : 1, 20) <= 0) continue;
      if (p[0].revents & POLLIN) {
        sockaddr_storage de{};
        socklen_t n = sizeof de;
        const ssize_t lidos =
            ::recvfrom(udp_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&de), &n);
        if (lidos <= 0) continue;
        const std::string q = buf.substr(0, static_cast<size_t>(lidos));
        anotar(q);
        for (const std::string& r : roteiro_(q, false)) {
          ::sendto(udp_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&de), n);
        }
      }
      if (tcp_ >= 0 && (p[1].revents & POLLIN)) atenderTCP();
    }
  }

  // One connection, one framed query, one framed answer.
  void atenderTCP() {
    const int c = ::accept(tcp_, nullptr, nullptr);
    if (c < 0) return;
    auto ler = [c](size_t n) {
      std::string b(n, '\0');
      for (size_t lidos = 0; lidos < n;) {
        const ssize_t r = ::recv(c, b.data() + lidos, n - lidos, 0);
        if (r <= 0) return std::string();
        lidos += static_cast<size_t>(r);
      }
      return b;
    };
    const std::string l = ler(2);
    if (l.size() == 2) {
      const std::string q =
          ler(size_t{static_cast<uint8_t>(l[0])} << 8 | static_cast<uint8_t>(l[1]));
      anotar(q);
      const std::vector<std::string> rs = roteiro_(q, true);
      if (!rs.empty()) {
        const std::string& r = rs.front();
        const std::string quadro =
            std::string{static_cast<char>(r.size() >> 8), static_cast<char>(r.size() & 0xFF)} + r;
        ::send(c, quadro.data(), quadro.size(), MSG_NOSIGNAL);
      }
    }
    ::close(c);
  }

  Roteiro roteiro_;
  int udp_ = -1;
  int tcp_ = -1;
  uint16_t porta_ = 0;
  std::atomic<bool> parar_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> consultas_;
  std::thread linha_;
};

}  // namespace tessora::teste
