// The request, response and route table of the web monitor.
#include "host/web/http.h"

#include <algorithm>
#include <cctype>

namespace host::web {

bool CaseInsensitiveLess::operator()(const std::string &a, const std::string &b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::string Request::param(const std::string &name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

std::string Request::header(const std::string &name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A malformed escape is kept as it is, as browsers do.
std::string decode(const std::string &text, size_t begin, size_t end, bool plus_is_space) {
    std::string out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < end) {
            const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += plus_is_space && c == '+' ? ' ' : c;
    }
    return out;
}

}  // namespace

bool parse_target(const std::string &target, Request &req) {
    if (target.empty() || target.front() != '/') return false;
    const size_t question = target.find('?');
    const size_t path_end = question == std::string::npos ? target.size() : question;
    req.path = decode(target, 0, path_end, false);
    req.params.clear();
    size_t i = path_end + 1;
    while (question != std::string::npos && i <= target.size()) {
        size_t amp = target.find('&', i);
        if (amp == std::string::npos) amp = target.size();
        if (amp > i) {
            const size_t eq = target.find('=', i);
            const size_t name_end = eq == std::string::npos || eq > amp ? amp : eq;
            const size_t value_begin = name_end == amp ? amp : name_end + 1;
            req.params.emplace(decode(target, i, name_end, true), decode(target, value_begin, amp, true));
        }
        i = amp + 1;
    }
    return true;
}

void Response::set_header(const std::string &name, const std::string &value) {
    for (auto &[key, old] : headers) {
        if (!CaseInsensitiveLess()(key, name) && !CaseInsensitiveLess()(name, key)) {
            old = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

void Router::add(std::string method, std::string path, Handler handler) {
    const bool prefix = !path.empty() && path.back() == '*';
    if (prefix) path.pop_back();
    routes_.push_back(Route{std::move(method), std::move(path), prefix, std::move(handler)});
}

void Router::dispatch(const Request &req, Response &res) const {
    if (guard_ && !guard_(req, res)) return;
    for (const Route &r : routes_) {
        if (r.method != req.method) continue;
        const bool match = r.prefix ? req.path.compare(0, r.path.size(), r.path) == 0 : req.path == r.path;
        if (!match) continue;
        r.handler(req, res);
        return;
    }
    refuse(404, res);
}

void Router::refuse(int status, Response &res) const {
    res = Response{};
    res.status = status;
    if (refusal_) refusal_(res);
}

}  // namespace host::web
