#pragma once
// The foundation types the HTTP and proxy code of the agent speaks in.

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/data/IKQMap.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQMutableString.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/data/IKQString.h>

namespace talvo_kta {

using kqfoundation::AdoptRef;
using kqfoundation::IKQType;
using kqfoundation::Ref;
using kqfoundation::data::IKQMap;
using kqfoundation::data::IKQMutableMap;
using kqfoundation::data::IKQMutableString;
using kqfoundation::data::IKQNumber;
using kqfoundation::data::IKQString;

}
