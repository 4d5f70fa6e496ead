// Placeholder until the e-mail job lands (being built now).
#include "lavori/mail.h"

namespace velarco {

void gestisci_mail(Contesto&, std::int64_t) {}
std::optional<EsitoMail> leggi_esito_mail(const std::filesystem::path&) { return std::nullopt; }
void segnala_stato_mail(const std::string&, std::int64_t, const std::string&,
                        const std::optional<std::string>&) {}
void segnala_gestita(std::string, std::int64_t) {}

}  // namespace velarco
