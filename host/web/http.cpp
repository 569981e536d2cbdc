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
