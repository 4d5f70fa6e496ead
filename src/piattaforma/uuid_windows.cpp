#include <windows.h>

#include <rpc.h>

#include <cstdio>
#include <stdexcept>

#include "piattaforma/piattaforma.h"

namespace velarco::piattaforma {

std::string nuovo_uuid() {
  UUID u;
  RPC_STATUS r = UuidCreate(&u);
  // UuidCreate makes random (version 4) UUIDs; LOCAL_ONLY is still unique enough for us.
  if (r != RPC_S_OK && r != RPC_S_UUID_LOCAL_ONLY) throw std::runtime_error("UuidCreate");
  char testo[37];
  std::snprintf(testo, sizeof testo, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(u.Data1), u.Data2, u.Data3, u.Data4[0], u.Data4[1],
                u.Data4[2], u.Data4[3], u.Data4[4], u.Data4[5], u.Data4[6], u.Data4[7]);
  return testo;
}

}  // namespace velarco::piattaforma
