/*
 * Every event type here starts with PELLUM_EVENT_TYPE_PREFIX, which is how these events are told
 * apart from those that are broadcast; the error names, tags and keys do not. Each constant is an
 * inline constexpr pointer to a literal, so every file that includes this header shares one
 * definition.
 */
#pragma once
// The names of the application bridge's messages: event types, error
// names, XML tags and keys of the message map.

namespace talvo_kta::PellumConsts {

// Changing this means changing the start of each event type below, since they spell the prefix out
// rather than build on it.
inline constexpr const char* PELLUM_EVENT_TYPE_PREFIX = "pellum.";
inline constexpr const char* GETTARGETSPECIFIERS_EVENT_TYPE = "pellum.GetTargetSpecifiers";
inline constexpr const char* GETAPPPATH_EVENT_TYPE = "pellum.GetAppPath";
inline constexpr const char* LAUNCHAPP_EVENT_TYPE = "pellum.LaunchApp";
inline constexpr const char* ISAPPRUNNING_EVENT_TYPE = "pellum.IsAppRunning";
inline constexpr const char* ISAPPINSTALLED_EVENT_TYPE = "pellum.IsAppInstalled";
inline constexpr const char* GETENDPOINTS_EVENT_TYPE = "pellum.GetEndPoints";
inline constexpr const char* SUITEMESSAGE_EVENT_TYPE = "pellum.SuiteMessage";
inline constexpr const char* ERRORMESSAGE_EVENT_TYPE = "pellum.ErrorMessage";
inline constexpr const char* DESTINATION_UNREACHABLE_ERROR = "DestinationUnreachable";
inline constexpr const char* APP_NOT_INSTALLED_ERROR = "AppNotInstalled";
inline constexpr const char* SPECIFIER_TAG = "targetSpecifier";
inline constexpr const char* FOCUS_TAG = "focus";
inline constexpr const char* CMD_LINE_TAG = "cmdLine";
inline constexpr const char* SOURCE_TAG = "source";
inline constexpr const char* DESTINATIONS_TAG = "destinations";
inline constexpr const char* ENDPOINTS_TAG = "endPoints";
inline constexpr const char* ENDPOINT_TAG = "endPoint";
inline constexpr const char* ENDPOINT_ID_TAG = "endPointId";
inline constexpr const char* APP_ID_TAG = "appId";
inline constexpr const char* RESULT_TAG = "result";
inline constexpr const char* EMPTY_STRING = "";
inline constexpr const char* TRUE_STRING = "true";
inline constexpr const char* FALSE_STRING = "false";
// TYPE_KEY and DATA_KEY name the message-map entries an answer rewrites: an error replaces both,
// and a result replaces only the data.
inline constexpr const char* TYPE_KEY = "type";
inline constexpr const char* DATA_KEY = "data";
inline constexpr const char* SESSIONID_KEY = "sessionid";
inline constexpr const char* APPID_KEY = "appid";

}
