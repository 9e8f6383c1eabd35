#pragma once
// How the web server reads a request's framing from what libmicrohttpd
// 0.9.75 hands over (its header fields, and its buffer as that version leaves
// it), and the replies it sends in place of the library's own refusals. Used
// by the event threads of HttpServer.cpp only.
#include <QByteArray>

#include <microhttpd.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

namespace kvx::web::framing {

inline bool sameName(const char* a, const char* b)
{
    return ::strcasecmp(a, b) == 0;
}

// The header fields of a request, as far as its framing goes.
struct Framing {
    int contentLengths = 0;
    int hosts = 0;
    bool transferEncoding = false;
    bool closeAsked = false; // "Connection: close"
    bool keepAliveAsked = false; // "Connection: keep-alive"
    bool badName = false;
    std::vector<std::pair<const char*, const char*>> fields; // key, value, in the order received
};

inline MHD_Result countFraming(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* f = static_cast<Framing*>(cls);
    if (sameName(key, "Content-Length"))
        ++f->contentLengths;
    else if (sameName(key, "Transfer-Encoding"))
        f->transferEncoding = true;
    else if (sameName(key, "Host"))
        ++f->hosts;
    else if (sameName(key, "Connection") && value) {
        // A list of tokens, separated by commas and blanks.
        for (const char* p = value; *p;) {
            p += std::strspn(p, " \t,");
            const size_t n = std::strcspn(p, " \t,");
            f->closeAsked |= n == 5 && ::strncasecmp(p, "close", 5) == 0;
            f->keepAliveAsked |= n == 10 && ::strncasecmp(p, "keep-alive", 10) == 0;
            p += n;
        }
    }
    // A blank or control character inside a name, or a line that went on
    // from the one before (folded), is read differently by different
    // servers on the way: the request is not trusted.
    for (const char* p = key; *p; ++p)
        if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7f)
            f->badName = true;
    if (value && (std::strchr(value, '\r') || std::strchr(value, '\n')))
        f->badName = true;
    f->fields.emplace_back(key, value);
    return MHD_YES;
}

// Whether the head holds bytes that no field shows: the library (0.9.75)
// cuts a name at its colon and a line at its end by writing zero bytes into
// the head where it lies, and keeps pointers to the pieces. Between a
// field's value and the next field's name there is then nothing but the
// zero bytes of the line end (and blanks): anything else was hidden from the
// fields, by a zero byte inside the line or by a folded line.
inline bool hiddenBytes(const char* head, size_t size, const Framing& f)
{
    const char* end = head + size;
    for (size_t i = 0; i < f.fields.size(); ++i) {
        const char* key = f.fields[i].first;
        const char* value = f.fields[i].second;
        if (!value || key < head || key >= end || value < key || value >= end)
            return true; // not in the head as received: not plain
        // The name, the colon (now a zero byte), blanks, the value.
        const char* p = key + std::strlen(key);
        if (p >= value || *p != '\0')
            return true;
        for (++p; p < value; ++p)
            if (*p != ' ' && *p != '\t')
                return true;
        const char* next = i + 1 < f.fields.size() ? f.fields[i + 1].first : end;
        if (next < value || next > end)
            return true;
        for (p = value + std::strlen(value); p < next; ++p)
            if (*p != '\0' && *p != ' ' && *p != '\t')
                return true;
    }
    return false;
}

// Whether a request line's method is a token (letters, digits and the
// few marks HTTP allows) followed by the one blank before the target: the
// library (0.9.75) ends the method by a zero byte in place of that blank, so
// a method whose text ends before it had a zero byte of its own, and a
// control byte or a tab is no part of a method.
inline bool plainMethod(const char* method, const char* target)
{
    if (!method || !*method || !target)
        return false;
    const char* p = method;
    for (; *p; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        const bool alnum = (ch >= '0' && ch <= '9') || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z');
        if (!alnum && !std::strchr("!#$%&'*+-.^_`|~", ch))
            return false;
    }
    return p + 1 == target;
}

// The path and query of a request target; a target in absolute form
// ("http://host:port/path?query") is taken as its path and query.
inline QByteArray originForm(const char* uri)
{
    QByteArray t(uri);
    const qsizetype scheme = t.indexOf("://");
    if (scheme <= 0 || t.startsWith('/'))
        return t;
    const QByteArray name = t.left(scheme).toLower();
    if (name != "http" && name != "https")
        return t;
    qsizetype path = scheme + 3;
    while (path < t.size() && t[path] != '/' && t[path] != '?')
        ++path;
    const QByteArray rest = t.mid(path);
    return rest.startsWith('/') ? rest : "/" + rest;
}

// What the library refuses in a head before it asks us (a length that is
// not a number or too large, cookies past its memory): its own reply would
// carry the head twice. It says so, with the status, just before it
// answers. The reply that goes instead; null for any other message.
inline const char* ownRefusal(const char* message)
{
    static constexpr char kRefusal[] = "HTTP response code is ";
    const char* code = std::strstr(message, kRefusal);
    if (!code)
        return nullptr;
    switch (std::atoi(code + sizeof kRefusal - 1)) {
    case 400:
        return "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Type: text/plain\r\n"
               "Content-Length: 17\r\n\r\n400 Bad Request\r\n";
    case 413:
        return "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\nContent-Type: text/plain\r\n"
               "Content-Length: 23\r\n\r\n413 Content Too Large\r\n";
    case 431:
        return "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Type: text/plain\r\n"
               "Content-Length: 37\r\n\r\n431 Request Header Fields Too Large\r\n";
    default:
        return nullptr;
    }
}

} // namespace kvx::web::framing
