// A small HTTP/1.1 server on 127.0.0.1 for the client's tests, on Linux and under wine alike.
// It answers whatever the test's handler says, including the misbehaviour a real server can
// show: a body cut short, or no answer at all. One connection per request.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velarco::prova {

struct RichiestaRicevuta {
  std::string metodo;
  std::string destinazione;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> intestazioni;
  std::string corpo;

  std::optional<std::string> intestazione(std::string_view nome) const {
    for (const auto& [n, v] : intestazioni) {
      if (n.size() == nome.size() &&
          std::equal(n.begin(), n.end(), nome.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return v;
      }
    }
    return std::nullopt;
  }
};

struct RispostaFinta {
  int stato = 200;
  std::string motivo = "OK";  // the server's own phrase, whatever the client makes of it
  std::string corpo;
  std::vector<std::pair<std::string, std::string>> intestazioni;
  std::optional<std::size_t> lunghezza;  // a Content-Length other than the body's, then close
  bool nessuna_risposta = false;         // accept, read, and never answer
};

namespace dettaglio_rete {
#ifdef _WIN32
using Presa = SOCKET;
inline constexpr Presa PRESA_NULLA = INVALID_SOCKET;
inline void chiudi(Presa p) { closesocket(p); }
inline void avvia_rete() {
  static const bool pronta = [] {
    WSADATA dati;
    return WSAStartup(MAKEWORD(2, 2), &dati) == 0;
  }();
  if (!pronta) throw std::runtime_error("WSAStartup");
}
#else
using Presa = int;
inline constexpr Presa PRESA_NULLA = -1;
inline void chiudi(Presa p) { ::close(p); }
inline void avvia_rete() {}
#endif

inline bool invia_tutto(Presa p, std::string_view dati) {
  while (!dati.empty()) {
    auto n =
        ::send(p, dati.data(), static_cast<int>(std::min<std::size_t>(dati.size(), 1 << 20)), 0);
    if (n <= 0) return false;
    dati.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A listening socket on 127.0.0.1: on `porta`, or on a port of the system's choosing when it
// is 0; `porta` then holds the port in use.
inline Presa ascolta(int& porta) {
  avvia_rete();
  Presa p = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (p == PRESA_NULLA) throw std::runtime_error("socket");
#ifndef _WIN32
  if (porta != 0) {
    int si = 1;  // a previous test's connections on the fixed port may be in TIME_WAIT
    ::setsockopt(p, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
  }
#endif
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(porta));
  if (::bind(p, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(p, 64) != 0) {
    chiudi(p);
    throw std::runtime_error("bind/listen");
  }
  socklen_t misura = sizeof a;
  ::getsockname(p, reinterpret_cast<sockaddr*>(&a), &misura);
  porta = ntohs(a.sin_port);
  return p;
}
}  // namespace dettaglio_rete

class ServerProva {
 public:
  using Gestore = std::function<RispostaFinta(const RichiestaRicevuta&)>;

  // porta 0: a free port of the system's choosing.
  explicit ServerProva(Gestore gestore, int porta = 0)
      : gestore_(std::move(gestore)), porta_(porta) {
    ascolto_ = dettaglio_rete::ascolta(porta_);
    accettatore_ = std::thread([this] { accetta(); });
  }

  ~ServerProva() {
    {
      std::lock_guard b(blocco_);
      fermo_ = true;
    }
    sveglia_.notify_all();
    accettatore_.join();
    dettaglio_rete::chiudi(ascolto_);
    std::vector<std::thread> connessioni;
    {
      std::lock_guard b(blocco_);
      connessioni.swap(connessioni_);
    }
    for (auto& t : connessioni) t.join();
  }

  ServerProva(const ServerProva&) = delete;
  ServerProva& operator=(const ServerProva&) = delete;

  int porta() const { return porta_; }
  std::string indirizzo() const { return "http://127.0.0.1:" + std::to_string(porta_); }

  std::vector<RichiestaRicevuta> richieste() const {
    std::lock_guard b(blocco_);
    return richieste_;
  }

 private:
  void accetta() {
    for (;;) {
      {
        std::lock_guard b(blocco_);
        if (fermo_) return;
      }
      fd_set pronti;
      FD_ZERO(&pronti);
      FD_SET(ascolto_, &pronti);
      timeval attesa{0, 50000};
      if (::select(static_cast<int>(ascolto_) + 1, &pronti, nullptr, nullptr, &attesa) <= 0) {
        continue;
      }
      dettaglio_rete::Presa p = ::accept(ascolto_, nullptr, nullptr);
      if (p == dettaglio_rete::PRESA_NULLA) continue;
      std::lock_guard b(blocco_);
      connessioni_.emplace_back([this, p] { servi(p); });
    }
  }

  // Reads one request; false when the client went away first.
  static bool leggi_richiesta(dettaglio_rete::Presa p, RichiestaRicevuta& r) {
    std::string dati;
    char buffer[65536];
    std::size_t fine_testa;
    while ((fine_testa = dati.find("\r\n\r\n")) == std::string::npos) {
      auto n = ::recv(p, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      dati.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view testa(dati.data(), fine_testa);
    auto riga = testa.substr(0, testa.find("\r\n"));
    auto s1 = riga.find(' ');
    auto s2 = riga.rfind(' ');
    r.metodo = std::string(riga.substr(0, s1));
    r.destinazione = std::string(riga.substr(s1 + 1, s2 - s1 - 1));
    std::size_t da = riga.size() + 2;
    while (da < testa.size()) {
      auto a = testa.find("\r\n", da);
      if (a == std::string_view::npos) a = testa.size();
      auto linea = testa.substr(da, a - da);
      auto due_punti = linea.find(':');
      if (due_punti != std::string_view::npos) {
        auto valore = linea.substr(due_punti + 1);
        while (!valore.empty() && (valore.front() == ' ' || valore.front() == '\t')) {
          valore.remove_prefix(1);
        }
        r.intestazioni.emplace_back(std::string(linea.substr(0, due_punti)), std::string(valore));
      }
      da = a + 2;
    }
    std::size_t lunghezza = 0;
    if (auto cl = r.intestazione("Content-Length")) lunghezza = std::stoul(*cl);
    if (auto e = r.intestazione("Expect"); e && *e == "100-continue") {
      dettaglio_rete::invia_tutto(p, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    r.corpo = dati.substr(fine_testa + 4);
    while (r.corpo.size() < lunghezza) {
      auto n = ::recv(p, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      r.corpo.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  void servi(dettaglio_rete::Presa p) {
#ifdef _WIN32
    DWORD limite = 20000;
#else
    timeval limite{20, 0};
#endif
    ::setsockopt(p, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limite), sizeof limite);
    RichiestaRicevuta r;
    if (leggi_richiesta(p, r)) {
      {
        std::lock_guard b(blocco_);
        richieste_.push_back(r);
      }
      RispostaFinta risposta = gestore_(r);
      if (risposta.nessuna_risposta) {
        std::unique_lock b(blocco_);
        sveglia_.wait(b, [this] { return fermo_; });
      } else {
        std::string testo = "HTTP/1.1 " + std::to_string(risposta.stato) + " " + risposta.motivo +
                            "\r\nConnection: close\r\n";
        for (const auto& [n, v] : risposta.intestazioni) testo += n + ": " + v + "\r\n";
        bool senza_corpo = risposta.stato == 204 || risposta.stato == 304 ||
                           (risposta.stato >= 100 && risposta.stato < 200);
        if (!senza_corpo) {
          testo += "Content-Length: " +
                   std::to_string(risposta.lunghezza.value_or(risposta.corpo.size())) + "\r\n";
        }
        testo += "\r\n";
        if (!senza_corpo) testo += risposta.corpo;
        dettaglio_rete::invia_tutto(p, testo);
      }
    }
#ifdef _WIN32
    ::shutdown(p, SD_BOTH);
#else
    ::shutdown(p, SHUT_RDWR);
#endif
    dettaglio_rete::chiudi(p);
  }

  Gestore gestore_;
  dettaglio_rete::Presa ascolto_;
  int porta_ = 0;
  std::thread accettatore_;
  mutable std::mutex blocco_;
  std::condition_variable sveglia_;
  bool fermo_ = false;
  std::vector<std::thread> connessioni_;
  std::vector<RichiestaRicevuta> richieste_;
};

// A loopback port with nobody listening: connecting to it is refused.
inline int porta_chiusa() {
  int porta = 0;
  dettaglio_rete::chiudi(dettaglio_rete::ascolta(porta));
  return porta;
}

}  // namespace velarco::prova
