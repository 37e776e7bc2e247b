#pragma once
// The update log redacts as wexa's trace does: one implementation, in wexa.

#include <wexa/LogRedaction.h>

namespace talvo_kta::http {

using wexa::kRedacted;
using wexa::RedactAuthorizationHeaders;
using wexa::RedactSecret;
using wexa::RedactUrlPassword;

}
