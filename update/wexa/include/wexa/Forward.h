#pragma once

namespace wexa {

class CurlConnectionPool;
class CurlException;
class CurlLibrary;
class EncodingException;
class HttpException;
class HttpLibrary;
class HttpProgressHandler;
class HttpRequest;
class HttpResponse;
class MultipartParameter;
class Parameter;
class ResponseParser;
class SimpleCurlConnectionPool;
class StreamParameter;
class StringParameter;
struct CurlConnectionRecord;

} // namespace wexa
