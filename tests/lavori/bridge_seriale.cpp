// The bridge probe against a fake bridge on its fixed port (hence a serial test program).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lavori/profili.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace velarco {
namespace {

using Orologio = std::chrono::steady_clock;

#ifdef _WIN32
using Presa = SOCKET;
const Presa NESSUNA_PRESA = INVALID_SOCKET;
void chiudi(Presa p) { closesocket(p); }
#else
using Presa = int;
const Presa NESSUNA_PRESA = -1;
void chiudi(Presa p) { ::close(p); }
#endif

// A fake bridge on the bridge's fixed address 127.0.0.1:8799 for the life of the object.
// The handler gets the request's head and gives the status to answer, or 0 to keep the
// connection open without an answer until the bridge is stopped.
class BridgeFinto {
 public:
  using Gestore = std::function<int(const std::string& testa)>;

  explicit BridgeFinto(Gestore gestore) : gestore_(std::move(gestore)) {
#ifdef _WIN32
    WSADATA dati;
    if (WSAStartup(MAKEWORD(2, 2), &dati) != 0) throw std::runtime_error("WSAStartup");
#endif
    ascolto_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (ascolto_ == NESSUNA_PRESA) throw std::runtime_error("socket");
#ifndef _WIN32
    int si = 1;  // the previous case's connections may still be in TIME_WAIT
    ::setsockopt(ascolto_, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
#endif
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(8799);
    if (::bind(ascolto_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(ascolto_, 8) != 0) {
      chiudi(ascolto_);
      throw std::runtime_error("porta 8799 occupata");
    }
    filo_ = std::thread([this] { servi(); });
  }

  ~BridgeFinto() {
    {
      std::lock_guard b(blocco_);
      fermo_ = true;
    }
    sveglia_.notify_all();
    filo_.join();
    chiudi(ascolto_);
#ifdef _WIN32
    WSACleanup();
#endif
  }

 private:
  void servi() {
    for (;;) {
      {
        std::lock_guard b(blocco_);
        if (fermo_) return;
      }
      fd_set pronti;
      FD_ZERO(&pronti);
      FD_SET(ascolto_, &pronti);
      timeval attesa{0, 20000};
      if (::select(static_cast<int>(ascolto_) + 1, &pronti, nullptr, nullptr, &attesa) <= 0)
        continue;
      Presa p = ::accept(ascolto_, nullptr, nullptr);
      if (p == NESSUNA_PRESA) continue;
      std::string testa;
      char buf[4096];
      while (testa.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(p, buf, sizeof buf, 0);
        if (n <= 0) break;
        testa.append(buf, static_cast<std::size_t>(n));
      }
      int stato = gestore_(testa);
      if (stato == 0) {
        std::unique_lock b(blocco_);
        sveglia_.wait(b, [this] { return fermo_; });
      } else {
        std::string r = "HTTP/1.1 " + std::to_string(stato) +
                        " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(p, r.data(), static_cast<int>(r.size()), 0);
      }
      chiudi(p);
    }
  }

  Gestore gestore_;
  Presa ascolto_ = NESSUNA_PRESA;
  std::thread filo_;
  std::mutex blocco_;
  std::condition_variable sveglia_;
  bool fermo_ = false;
};

TEST(VerificaBridge, CodiceDiStato) {
  struct Caso {
    int stato;
    std::expected<void, std::string> atteso;
  } casi[] = {
      {204, {}},
      {200, {}},
      {404, std::unexpected(std::string("risposta HTTP 404"))},
      {503, std::unexpected(std::string("risposta HTTP 503"))},
  };
  for (const auto& c : casi) {
    std::string testa;
    BridgeFinto bridge([&](const std::string& t) {
      testa = t;
      return c.stato;
    });
    EXPECT_EQ(verifica_bridge(), c.atteso) << c.stato;
    EXPECT_EQ(testa.substr(0, 16), "GET /status HTTP");
    // A client of its own, without the mail server's headers.
    EXPECT_EQ(testa.find("Authorization"), std::string::npos) << testa;
    EXPECT_EQ(testa.find("Velarco/"), std::string::npos) << testa;
  }
}

TEST(VerificaBridge, NessunoInAscolto) {
  auto inizio = Orologio::now();
  EXPECT_EQ(verifica_bridge(), std::unexpected(std::string("nessuna risposta")));
  // A refused connection is an answer at once, not after the time-out.
  EXPECT_LT(Orologio::now() - inizio, std::chrono::seconds(4));
}

TEST(VerificaBridge, BridgeCheNonRisponde) {
  BridgeFinto bridge([](const std::string&) { return 0; });
  auto inizio = Orologio::now();
  EXPECT_EQ(verifica_bridge(), std::unexpected(std::string("nessuna risposta")));
  auto durata = Orologio::now() - inizio;
  // The whole exchange is limited to 5 seconds.
  EXPECT_GE(durata, std::chrono::milliseconds(4500));
  EXPECT_LT(durata, std::chrono::seconds(9));
}

}  // namespace
}  // namespace velarco
