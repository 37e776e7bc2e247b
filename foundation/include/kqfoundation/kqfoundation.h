#pragma once
// The foundation library: reference-counted values, strings and formatting,
// exceptions and logging, channels.

#include <kqfoundation/Forward.h>
#include <kqfoundation/base/IKQAllocator.h>
#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/base/IKQType.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/base/KQMemory.h>
#include <kqfoundation/base/KQStaticInstance.h>
#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQData.h>
#include <kqfoundation/data/IKQMutableString.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/data/IKQStringAppender.h>
#include <kqfoundation/impl/KQDataBuilder.h>
#include <kqfoundation/impl/KQLiteral.h>
#include <kqfoundation/impl/KQProtector.h>
#include <kqfoundation/impl/UTF16Builder.h>
#include <kqfoundation/io/IKQChannel.h>
#include <kqfoundation/io/IKQFileChannel.h>
#include <kqfoundation/system/PosixError.h>
#include <kqfoundation/thread/TLS.h>
#include <kqfoundation/util/IKQCloning.h>
#include <kqfoundation/util/IKQEncoding.h>
#include <kqfoundation/util/IKQLog.h>
#include <kqfoundation/util/IKQStackTrace.h>
#include <kqfoundation/util/KQDebug.h>
#include <kqfoundation/util/KQLog.h>
#include <kqfoundation/util/KQRange.h>
