// sdk/internal/apierr/apierr.h
//
// The Orva client library's one error value. Every failure the library returns (request
// building, transport, decoding, local request checks, credentials, log shipping) is a
// base::Error made here, so callers see the same type as everywhere else in the project.
//
// A library error has a code callers test ("HttpError", "SignatureError", ...), a message and,
// optionally, the error that caused it. Its text is
//
//   code ": " message                        no cause
//   code ": " message "\ncaused by: " cause  with a cause (the cause's own text)
//
// and that is exactly what base::Error::ToString() prints for it, so code that only knows
// base::Error (the plug-in, base::Wrap) shows the library's texts unchanged. To get there the
// base::Error is laid out as:
//   code()    the code;
//   message() the text of this level: code ": " message, plus "\ncaused by" when there is a
//             cause (ToString() joins the cause's text with ": ");
//   cause()   the cause, so HasCode() also finds codes further down the chain.
// Use apierr::Message() for the bare message and apierr::ErrorWithExtra() for the text with an
// extra line.
//
// Thread safety: values; const functions may be called from any number of threads.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace apierr {

// Codes raised by the request/response half of the library.
inline constexpr std::string_view kJsonMarshalError = "JsonMarshalError";
inline constexpr std::string_view kInvalidRequest = "InvalidRequest";
inline constexpr std::string_view kSignatureError = "SignatureError";
inline constexpr std::string_view kHttpError = "HttpError";
inline constexpr std::string_view kJsonUnMarshalError = "JsonUnMarshalError";
inline constexpr std::string_view kRequestOpenAPIBodyOrParamInvalid =
    "RequestOpenAPIBodyOrParamInvalid";
inline constexpr std::string_view kCompressLz4Error = "CompressLz4Error";

// New(code, message, cause): a library error. `cause` may be a success value (no cause).
base::Error New(std::string_view code, std::string_view message, base::Error cause = {});

// Plain(text): an error with no code whose whole text is `text`: what the library's "%w"
// wrappers ("signatureV4 error, err=%w", with the cause's text already inside `text`) and
// converted C-library failures are.
base::Error Plain(std::string_view text);

// Code() / Message() / OrigErr(): the parts of a library error. For an error not made by New()
// Message() is its message() and Code() its code().
std::string_view Code(const base::Error& err);
std::string Message(const base::Error& err);
const base::Error* OrigErr(const base::Error& err);

// ErrorWithExtra(err, extra): "code: message", then "\n\t" extra when extra is not empty, then
// "\ncaused by: " and the cause's text when there is a cause.
std::string ErrorWithExtra(const base::Error& err, std::string_view extra);

// Text(err): the text of any error, the same as err.ToString(); "" for success.
std::string Text(const base::Error& err);

}  // namespace apierr
