// The texts of the e-mail job that leave the program: the prompt's placeholders and the
// notification bodies. Pure functions, so that their limits are tested without a run.
#pragma once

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

// The "email" template's text (already completed with its appendices) with the e-mail's
// eleven placeholders filled in one scan: a value put in is never searched again, so braces
// in an e-mail's subject, sender or text reach Claude as they were written.
std::string riempi_prompt_mail(std::string_view modello, const Mail& mail, std::string_view browser,
                               std::string_view esito);

// Bodies of the two notifications, at most 200 characters and "…".
std::string corpo_notifica_gestita(const Mail& mail, std::string_view nota);
std::string corpo_notifica_da_ruvello(std::string_view nota);

}  // namespace velarco
