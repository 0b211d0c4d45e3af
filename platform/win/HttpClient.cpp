#include "platform/win/HttpClient.h"

#include "platform/win/WinApi.h"
// After WinApi.h: it needs windows.h first.
#include <winhttp.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/Exception.h"
#include "platform/win/ScopedHandle.h"
#include "platform/win/WinError.h"

namespace {

// Each wait for data ends after this many seconds unless a request asks otherwise.
constexpr unsigned DefaultDataTimeoutSeconds = 90;

using TInternet = TScopedHandle<HINTERNET, WinHttpCloseHandle>;

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// The text of the calling thread's last WinHTTP or system error.
std::string LastErrorText() {
  const DWORD error = GetLastError();
  const bool winHttp = error >= WINHTTP_ERROR_BASE && error <= WINHTTP_ERROR_LAST;
  return SystemErrorText(error, winHttp ? GetModuleHandleA("winhttp.dll") : nullptr);
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Where an address points: the server and the path with query, which is sent as it is.
struct TTarget {
  std::wstring Host;
  INTERNET_PORT Port = 0;
  bool Secure = false;
  std::wstring Object;
};

std::optional<TTarget> ParseUrl(const std::string& url) {
  TTarget target;
  size_t start;
  if (StartsWithNoCase(url, "http://")) {
    start = 7;
  } else if (StartsWithNoCase(url, "https://")) {
    start = 8;
    target.Secure = true;
  } else {
    return std::nullopt;
  }
  const size_t end = url.find_first_of("/?#", start);
  const std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  std::string host = authority;
  target.Port = target.Secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  // A port follows the last ":" outside the brackets of an IPv6 address.
  const size_t colon = authority.rfind(':');
  const size_t bracket = authority.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    const std::string digits = authority.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    const unsigned long port = std::stoul(digits);
    if (port == 0 || port > 65535) return std::nullopt;
    target.Port = static_cast<INTERNET_PORT>(port);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::nullopt;
  target.Host = Widen(host);
  std::string object = end == std::string::npos ? std::string() : url.substr(end);
  // The fragment names a part of the answer; it is never sent.
  object = object.substr(0, object.find('#'));
  if (object.empty() || object[0] != '/') object.insert(0, "/");
  target.Object = Widen(object);
  return target;
}

// The handles of one exchange, ready to send: session, connection and request.
struct TExchange {
  std::optional<TInternet> Session, Connection, Request;
  std::string Error;
};

bool SetOption(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value) != 0;
}

// Opens the exchange for method and url with the given header fields; Error says why not.
void OpenExchange(TExchange& exchange, const std::string& method, const std::string& url,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  unsigned dataTimeoutSeconds) {
  const std::optional<TTarget> target = ParseUrl(url);
  if (!target) {
    exchange.Error = "Invalid address " + url;
    return;
  }
  // No agent: the request's own User-Agent field is the only one sent.
  exchange.Session.emplace(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
  HINTERNET session = exchange.Session->Get();
  const int timeoutMs = static_cast<int>(
      (dataTimeoutSeconds ? dataTimeoutSeconds : DefaultDataTimeoutSeconds) * 1000);
  // Name resolution and connection keep WinHTTP's own limits; sending and every wait for data
  // (the answer's head included) get the request's.
  if (!session || !WinHttpSetTimeouts(session, 0, 60000, timeoutMs, timeoutMs) ||
      !SetOption(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, timeoutMs)) {
    exchange.Error = LastErrorText();
    return;
  }
  exchange.Connection.emplace(WinHttpConnect(session, target->Host.c_str(), target->Port, 0));
  if (!exchange.Connection->Get()) {
    exchange.Error = LastErrorText();
    return;
  }
  const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                      (target->Secure ? WINHTTP_FLAG_SECURE : 0);
  exchange.Request.emplace(
      WinHttpOpenRequest(exchange.Connection->Get(), Widen(method).c_str(), target->Object.c_str(),
                         L"HTTP/1.0", WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  HINTERNET request = exchange.Request->Get();
  if (!request ||
      !SetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER) ||
      !SetOption(
          request, WINHTTP_OPTION_DISABLE_FEATURE,
          WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_AUTHENTICATION)) {
    exchange.Error = LastErrorText();
    return;
  }
  for (const auto& [name, value] : headers) {
    const std::wstring field = Widen(name + ": " + value);
    if (!WinHttpAddRequestHeaders(request, field.c_str(), static_cast<DWORD>(field.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      exchange.Error = "Header field " + name + ": " + LastErrorText();
      return;
    }
  }
}

// Sends the request with body and waits for the answer's head; the status code, or empty with
// error set.
std::optional<int> Exchange(HINTERNET request, const std::string& body, std::string& error) {
  const DWORD size = static_cast<DWORD>(body.size());
  void* data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
  DWORD status = 0;
  DWORD statusSize = sizeof status;
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size, 0) ||
      !WinHttpReceiveResponse(request, nullptr) ||
      !WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                           WINHTTP_NO_HEADER_INDEX)) {
    error = LastErrorText();
    return std::nullopt;
  }
  return static_cast<int>(status);
}

// The answer's Content-Length, or empty when it announces none.
std::optional<uint64_t> ContentLength(HINTERNET request) {
  wchar_t text[32];
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                           text, &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  uint64_t length = 0;
  for (const wchar_t* c = text; *c; ++c) {
    if (*c < L'0' || *c > L'9') return std::nullopt;
    length = length * 10 + static_cast<uint64_t>(*c - L'0');
  }
  return length;
}

// Reads the answer's body piece by piece into accept, which returns false to stop; false with
// error set when the transfer fails, also when the connection closed before the length the answer
// announced (WinHTTP takes that as the end of the body).
bool ReadBody(HINTERNET request, const std::function<bool(const char*, DWORD)>& accept,
              std::string& error) {
  const std::optional<uint64_t> announced = ContentLength(request);
  uint64_t received = 0;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer, sizeof buffer, &got)) {
      error = LastErrorText();
      return false;
    }
    if (got == 0) break;
    received += got;
    if (!accept(buffer, got)) return true;
  }
  if (announced && received < *announced) {
    error = "The connection closed after " + std::to_string(received) + " of " +
            std::to_string(*announced) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

THttpResponse TWinHttpClient::Send(const THttpRequest& request) {
  THttpResponse response;
  if (request.Method != "GET" && request.Method != "POST") {
    response.Error = "Unsupported method " + request.Method;
    return response;
  }
  TExchange exchange;
  OpenExchange(exchange, request.Method, request.Url, request.Headers, request.DataTimeoutSeconds);
  if (!exchange.Error.empty()) {
    response.Error = exchange.Error;
    return response;
  }
  const std::optional<int> status = Exchange(exchange.Request->Get(), request.Body, response.Error);
  if (!status) return response;
  response.Status = *status;
  bool tooLong = false;
  response.Complete = ReadBody(
      exchange.Request->Get(),
      [&](const char* data, DWORD size) {
        if (size > request.MaxBodyBytes - response.Body.size()) {
          tooLong = true;
          return false;
        }
        response.Body.append(data, size);
        return true;
      },
      response.Error);
  if (tooLong) {
    response.Complete = false;
    response.Body.clear();
    response.Error = "Answer longer than " + std::to_string(request.MaxBodyBytes) + " bytes";
  }
  return response;
}

void TWinHttpClient::Download(const std::string& url, const std::string& path) {
  THandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid())
    throw EInOutError("Cannot create file " + path + ": " + SystemErrorText(GetLastError()));
  TExchange exchange;
  OpenExchange(exchange, "GET", url, {}, 0);
  std::string error = exchange.Error;
  std::optional<int> status;
  if (error.empty()) status = Exchange(exchange.Request->Get(), "", error);
  // An error page is not the file asked for: none of it is written.
  if (status && (*status < 200 || *status > 299))
    throw EHttpError("Download of " + url + " failed: HTTP status " + std::to_string(*status));
  DWORD writeError = 0;
  if (status) {
    ReadBody(
        exchange.Request->Get(),
        [&](const char* data, DWORD size) {
          DWORD written = 0;
          if (WriteFile(file.Get(), data, size, &written, nullptr) && written == size) return true;
          writeError = GetLastError();
          return false;
        },
        error);
  }
  if (!file.Close() && !writeError) writeError = GetLastError();
  if (writeError)
    throw EInOutError("Cannot write file " + path + ": " + SystemErrorText(writeError));
  if (!error.empty()) throw EHttpError("Download of " + url + " failed: " + error);
}
