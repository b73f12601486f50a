#pragma once
// The PostgreSQL connection of a server configuration ("postgres" map) as connection parameters.
//
// Keys: "host" (text, default "127.0.0.1"), "port" (integer 1 to 65535, default 5432), "user" and
// "dbname" (non-empty texts, required), "password" (text, default none), "sslmode" (one of libpq's:
// disable, allow, prefer, require, verify-ca, verify-full; default prefer), "connect_timeout"
// (integer seconds 0 to 3600, default 10). Other keys are ignored.

#include <string>

#include "kxPgDatabase/kxPostgreConnectionParameters.h"
#include "kxSystem/kxVariant.h"

namespace tq {
namespace pg {

// Fills parameters from map; name becomes the connections' application name. False, with a
// WARNING naming the offending key (never a value), when the map gives no usable parameters.
bool LoadPgParameters(const kx::kxVariant::kxVariantMapImpl& map, const std::string& name,
                      kx::pg::kxPostgreConnectionParameters& parameters);

}  // namespace pg
}  // namespace tq
