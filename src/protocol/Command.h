#pragma once
// Composition of the unit's commands and the tests applied to its replies.
#include <QByteArray>
#include <optional>

namespace protocol {

// Longest command the unit takes; composed in a 128-byte buffer.
constexpr int MaxCommandLength = 127;
// Text reads ask for at most this many bytes into a zeroed 128-byte buffer.
constexpr int ReplyBufferSize = 128;
constexpr int MaxReplyLength = 127;
constexpr int VersionLength = 10;

// printf-style composition. nullopt when the result would exceed
// MaxCommandLength: such a command is never cut and never sent.
std::optional<QByteArray> composeCommand(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The command families, each with its own ending.
std::optional<QByteArray> deviceTest(int output1, int output2); // "DEVICE_TEST,%d,%d$"
QByteArray addTest();                                            // "ADD_TEST$"
QByteArray readVersion();                                        // "FL_READ_VERSION$"
QByteArray workGsm(int on);                                      // "WORKGSM=1;$" / "WORKGSM=0;$"
QByteArray toggleButton();                                       // "TOGLEBUTTON;$"
// "GSMCOMMAND=<wait>,<line>\r;$"
std::optional<QByteArray> envelope(int waitMs, const QByteArray &modemLine);
// "GSMCOMMAND=<wait>,+++;$": no carriage return before the ending.
QByteArray envelopeEscape(int waitMs);
// "GSMCOMMAND=<wait>,<line>\r;": the voice-call lines carry no "$".
std::optional<QByteArray> envelopeVoice(int waitMs, const QByteArray &modemLine);

// Reply tests, byte for byte.
bool contains(const QByteArray &reply, const char *token);
bool beginsWith(const QByteArray &reply, const char *token);
// The modem's part of an envelope reply: the reply minus its first 11
// characters (the length of "GSMCOMMAND=").
QByteArray envelopeFallbackText(const QByteArray &reply);

// The text of a zeroed reply buffer: up to its first zero byte.
QByteArray replyText(const char *buffer, int size);

} // namespace protocol
