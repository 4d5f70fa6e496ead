// Running Claude Code: the windowless run that the jobs wait for, the program's location,
// the bridge's MCP configuration, process liveness and the visible consoles.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "archivio/record.h"
#include "piattaforma/piattaforma.h"

namespace velarco {

// The browser a run may drive.
enum class Modo : int {
  NessunBrowser = 0,
  Chrome = 1,   // Claude in Chrome
  Navisca = 2,  // the local bridge, through its MCP adapter
};

inline constexpr std::string_view ERRORE_AUTENTICAZIONE_CHROME =
    "Claude Code non è autenticato per Chrome: l'accesso è scaduto. Apri PowerShell ed esegui "
    "«claude auth login»";
inline constexpr std::string_view ERRORE_AUTENTICAZIONE_TOKEN =
    "Claude Code non è autenticato: il token è scaduto o manca. Crea un token con «claude "
    "setup-token» e salvalo in Desktop\\App\\token claude velarco.txt";

// Called with the child's pid right after the start and before the wait.
using DopoAvvio = std::function<void(std::uint32_t pid)>;

// One windowless Claude run in `cartella`, output into sessioni/<etichetta>.json. Blocks
// until Claude ends, without a time limit. True for exit code 0, false for any other; an
// error text when it cannot be run or its output shows an authentication failure.
std::expected<bool, std::string> avvia_claude(const std::filesystem::path& cartella,
                                              std::string_view sessione, std::string_view etichetta,
                                              std::string_view prompt, Modo modo,
                                              const DopoAvvio& dopo_avvio = {});

// VELARCO_CLAUDE when VELARCO_DATI is set too (unchanged, not tested); else
// Profile/.local/bin/claude(.exe) when it exists; else the bare name "claude".
std::filesystem::path percorso_claude();

// Writes mcp-navisca.json into `cartella` and returns its path, or the system's error text.
std::expected<std::filesystem::path, std::string> scrivi_config_mcp(
    const std::filesystem::path& cartella);

// The running process with this pid and its creation time, or none.
std::optional<Processo> processo_vivo(std::uint32_t pid);

// A visible console in `cartella` running `comando`; returns at once. Build `comando` with
// ComandoConsole so that it is right for the console's interpreter on every OS.
using piattaforma::apri_console;
using piattaforma::ComandoConsole;
using piattaforma::raddoppia_apici;

}  // namespace velarco
