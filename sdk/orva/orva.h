// sdk/orva/orva.h
//
// The whole public API of the Orva client library; installed as <orva/orva.h>, the one header a
// program needs:
//   orva::ClientOptions, orva::NewClient, orva::Client     options.h, client.h
//   the open API's request and response records            records.h, json_value.h
//   orva::Stat (shipping statistics), orva::Logger         stat.h, logger.h
//   orva::HttpClient and the default libcurl client        http.h, curl_client.h
//   the shipped records orva::LogGroupList, LogGroup, ...  shipping/log.h
//   credentials::Credentials and its providers             credentials.h, providers.h, ini.h
//   base::Error and base::Result<T>; the library's codes   base/error.h, apierr.h
//
// The library's names live in the namespaces orva, credentials, apierr and base.
#pragma once

#include "base/error.h"
#include "sdk/credentials/credentials.h"
#include "sdk/credentials/ini.h"
#include "sdk/credentials/providers.h"
#include "sdk/internal/apierr/apierr.h"
#include "sdk/orva/admin_client.h"
#include "sdk/orva/client.h"
#include "sdk/orva/curl_client.h"
#include "sdk/orva/http.h"
#include "sdk/orva/json_value.h"
#include "sdk/orva/logger.h"
#include "sdk/orva/options.h"
#include "sdk/orva/records.h"
#include "sdk/orva/shipping/log.h"
#include "sdk/orva/stat.h"
