// The texts of the e-mail job that leave the program: the prompt's placeholders and the
// notification bodies. Pure functions, so that their limits are tested without a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archivio/record.h"

namespace velarco {

// Put before the prompt of the one run that resumes an interrupted e-mail.
inline constexpr std::string_view AVVISO_RIPRESA =
    "ATTENZIONE: questa email era già stata iniziata, ma il lavoro si è interrotto (riavvio del "
    "programma o del PC). Prima di agire controlla nel passaggio di consegne, nei file e negli "
    "stati dei libri che cosa è già stato fatto: completa solo ciò che manca, senza ripetere "
    "nulla.";

// The marker lines around the e-mail's text in the "email" template.
inline constexpr std::string_view MARCA_INIZIO_TESTO = "----- INIZIO TESTO EMAIL -----";
inline constexpr std::string_view MARCA_FINE_TESTO = "----- FINE TESTO EMAIL -----";

// Windows takes a command line of at most 32,767 UTF-16 units. The prompt, quoted, may use
// all but 4,096 of them: those are for the program's path, the options, the session id and
// the folders of the rest of Claude's command line.
inline constexpr std::size_t LIMITE_PROMPT_UTF16 = 32'767 - 4'096;

// UTF-16 units that `argomento` takes on a Windows command line, its quoting included.
std::size_t unita_riga_comando(std::string_view argomento);

// The "email" template's text (already completed with its appendices) with the e-mail's
// eleven placeholders filled in one scan: a value put in is never searched again, so braces
// in an e-mail's subject, sender or text reach Claude as they were written. The one-line
// fields lose their NULs and line breaks (a blank each) and keep at most 500 characters;
// the text loses its NULs and every line that would read as a marker line of its block.
// When the result would not fit LIMITE_PROMPT_UTF16, the text and then the fields are cut
// further, each with "…".
std::string riempi_prompt_mail(std::string_view modello, const Mail& mail, std::string_view browser,
                               std::string_view esito);

// Bodies of the two notifications, at most 200 characters and "…".
std::string corpo_notifica_gestita(const Mail& mail, std::string_view nota);
std::string corpo_notifica_da_ruvello(std::string_view nota);

}  // namespace velarco
