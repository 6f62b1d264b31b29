#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <exception>

namespace vk {

// Every failure the app raises. The text of an error is its message alone:
// request addresses can carry account passwords, so they never reach what()
// and therefore never a log line or the screen.
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    const char *what() const noexcept override { return m_utf8.constData(); }
    const QString &message() const noexcept { return m_message; }
    // Stable type name for the developer log lines that print the kind of a failure.
    virtual const char *kind() const noexcept = 0;

private:
    QString m_message;
    QByteArray m_utf8;
};

// Input that does not have the expected form (bad address, bad JSON, no entries).
class FormatError : public AppError {
public:
    using AppError::AppError;
    const char *kind() const noexcept override { return "FormatException"; }
};

// A FormatError whose text ends with words the server wrote (an error
// member of a reply, which may echo the request). Raised inside
// readReplyTo, which gives it on as a FormatError with those words blanked.
class ReplyQuoteError : public FormatError {
public:
    ReplyQuoteError(const QString &own, const QString &quoted) : FormatError(own + quoted), m_own(own), m_quoted(quoted)
    {
    }
    const QString &own() const noexcept { return m_own; }
    const QString &quoted() const noexcept { return m_quoted; }

private:
    QString m_own;
    QString m_quoted;
};

// An HTTP exchange that failed: a status outside the accepted range, or a
// transport failure. The request address is kept for diagnosis only.
class ClientError : public AppError {
public:
    ClientError(QString message, QUrl url, int status = 0);
    const char *kind() const noexcept override { return "ClientException"; }
    const QUrl &url() const noexcept { return m_url; }
    int status() const noexcept { return m_status; }

private:
    QUrl m_url;
    int m_status;
};

// The whole exchange did not finish within its deadline.
class TimeoutError : public AppError {
public:
    using AppError::AppError;
    const char *kind() const noexcept override { return "TimeoutException"; }
};

// An operation called in a state that does not allow it.
class StateError : public AppError {
public:
    using AppError::AppError;
    const char *kind() const noexcept override { return "StateError"; }
};

// A caller passed a value an operation does not accept.
class ArgumentError : public AppError {
public:
    using AppError::AppError;
    const char *kind() const noexcept override { return "ArgumentError"; }
};

// The key-value store or the secure store could not read or write. A
// keyring failure also carries the backend's own code and details: for
// telling failures apart only, never for the screen or a log line (they may
// name an entry).
class StorageError : public AppError {
public:
    explicit StorageError(QString message, QString code = {}, QString details = {});
    const char *kind() const noexcept override { return "StorageException"; }
    const QString &code() const noexcept { return m_code; }
    const QString &details() const noexcept { return m_details; }

private:
    QString m_code;
    QString m_details;
};

// Text of any exception for a log line: the message of our errors, a fixed
// text for anything else (a foreign what() may hold anything).
QString errorText(const std::exception &error);
// The kind name for log lines that print the type of a failure.
QString errorKind(const std::exception &error);

// A response body made safe for an error message: malformed UTF-8 replaced,
// control characters removed, cut to maxChars (a body may echo the request).
QString bodySnippet(const QByteArray &body, int maxChars = 200);
// The same, with the host, user name, password and query values of the
// request that brought the body blanked (see replyText).
QString bodySnippet(const QByteArray &body, const QUrl &request, int maxChars = 200);
// Text that holds words of a server's reply, made safe for a message: the
// host, user name, password and query values of the request blanked as
// sent, decoded, decoded as a form ('+' as a space), HTML-escaped and
// JSON-escaped, since servers echo them in any of these; control characters
// removed; cut to maxChars. The one blanking behind every error text built
// from a reply.
QString replyText(const QString &text, const QUrl &request, int maxChars = 200);

// Runs the reader of the reply to `request`. The server's words in a
// ReplyQuoteError it raises go through replyText before they reach a log
// line or the screen; the reader's own texts pass as they are.
template <typename Read>
auto readReplyTo(const QUrl &request, Read &&read) -> decltype(read())
{
    try {
        return read();
    } catch (const ReplyQuoteError &error) {
        throw FormatError(error.own() + replyText(error.quoted(), request));
    }
}

} // namespace vk
