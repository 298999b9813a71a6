// Each library keeps the texts it sends to the debugger output in one table
// of its own (<library>/messages.h): an X-macro list of (name, text) pairs
// from which the library's message enum and its texts are made, so that
// every call site names its message and the texts stand in one place.
#pragma once

#define MPEG_MESSAGE_NAME(name, text) name,
#define MPEG_MESSAGE_TEXT(name, text) text,
