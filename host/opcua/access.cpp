// Who may do what on the OPC UA server. Anonymous sessions read; a session
// whose user (--opcua-users) has the write role may, when the server is
// writable, force by writing and call Release and ReleaseAll. A password is
// only taken over a channel that encrypts (SignAndEncrypt): over None or Sign
// the login is refused, whatever the token's own encryption.
#include <cstdio>
#include <string>

#include "host/opcua/server_impl.h"

namespace host::opcua {
namespace {

UA_StatusCode (*g_default_activate)(UA_Server *, UA_AccessControl *, const UA_EndpointDescription *,
                                    const UA_ByteString *, const UA_NodeId *, const UA_ExtensionObject *,
                                    void **) = nullptr;

UA_StatusCode login(const UA_String *user_name, const UA_ByteString *password, size_t, const UA_UsernamePasswordLogin *,
                    void **session_context, void *login_context) {
    const auto &impl = *static_cast<const Server::Impl *>(login_context);
    const std::string name(reinterpret_cast<const char *>(user_name->data), user_name->length);
    const std::string_view secret(reinterpret_cast<const char *>(password->data), password->length);
    const User *user = impl.settings.users ? impl.settings.users->check(name, secret) : nullptr;
    if (!user) {
        // The name only: a password is never written anywhere.
        std::fprintf(stderr, "plc_host: opcua: login refused for the user '%s'\n", name.c_str());
        std::fflush(stderr);
        return UA_STATUSCODE_BADUSERACCESSDENIED;
    }
    *session_context = const_cast<User *>(user);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode activate(UA_Server *server, UA_AccessControl *ac, const UA_EndpointDescription *endpoint,
                       const UA_ByteString *certificate, const UA_NodeId *session_id,
                       const UA_ExtensionObject *token, void **session_context) {
    const UA_DataType *type = token->encoding >= UA_EXTENSIONOBJECT_DECODED ? token->content.decoded.type : nullptr;
    if (type == &UA_TYPES[UA_TYPES_X509IDENTITYTOKEN]) return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    if (type == &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN] &&
        endpoint->securityMode != UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) {
        std::fprintf(stderr, "plc_host: opcua: a password over a channel that does not encrypt is refused\n");
        std::fflush(stderr);
        return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
    }
    *session_context = nullptr;
    return g_default_activate(server, ac, endpoint, certificate, session_id, token, session_context);
}

UA_Byte user_access_level(UA_Server *server, UA_AccessControl *, const UA_NodeId *, void *session_context,
                          const UA_NodeId *, void *node_context) {
    const Server::Impl &impl = impl_of(server);
    if (impl.is_variable(node_context) && impl.may_write(session_context))
        return UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    return UA_ACCESSLEVELMASK_READ;
}

// The server's own methods need a writer; those of the standard server
// object (such as GetMonitoredItems) are open to every session.
UA_Boolean user_executable(UA_Server *server, UA_AccessControl *, const UA_NodeId *, void *session_context,
                           const UA_NodeId *, void *method_context) {
    const Server::Impl &impl = impl_of(server);
    if (method_context != &impl) return true;
    return impl.may_write(session_context);
}

UA_Boolean user_executable_on_object(UA_Server *server, UA_AccessControl *ac, const UA_NodeId *session_id,
                                     void *session_context, const UA_NodeId *method_id, void *method_context,
                                     const UA_NodeId *, void *) {
    return user_executable(server, ac, session_id, session_context, method_id, method_context);
}

// No client may change the address space.
UA_Boolean refuse_add_node(UA_Server *, UA_AccessControl *, const UA_NodeId *, void *, const UA_AddNodesItem *) {
    return false;
}
UA_Boolean refuse_add_reference(UA_Server *, UA_AccessControl *, const UA_NodeId *, void *,
                                const UA_AddReferencesItem *) {
    return false;
}
UA_Boolean refuse_delete_node(UA_Server *, UA_AccessControl *, const UA_NodeId *, void *, const UA_DeleteNodesItem *) {
    return false;
}
UA_Boolean refuse_delete_reference(UA_Server *, UA_AccessControl *, const UA_NodeId *, void *,
                                   const UA_DeleteReferencesItem *) {
    return false;
}

}  // namespace

bool Server::Impl::may_write(const void *session_context) const {
    return settings.writable && session_context && static_cast<const User *>(session_context)->may_write;
}

bool Server::Impl::set_up_access(UA_ServerConfig &config, std::string &error) {
    // The library offers a user name token only when it is given a list of
    // logins; the login callback checks the users' hashes instead, so the
    // one entry here is never matched (an empty name is refused before it).
    UA_UsernamePasswordLogin placeholder{UA_STRING_NULL, UA_STRING_NULL};
    const size_t logins = settings.users ? 1 : 0;
    const UA_StatusCode rc =
        UA_AccessControl_defaultWithLoginCallback(&config, true, nullptr, logins, &placeholder, login, this);
    if (rc != UA_STATUSCODE_GOOD) {
        error = std::string("--opcua-listen: cannot set up the access control: ") + UA_StatusCode_name(rc);
        return false;
    }
    UA_AccessControl &ac = config.accessControl;
    g_default_activate = ac.activateSession;
    ac.activateSession = activate;
    ac.getUserAccessLevel = user_access_level;
    ac.getUserExecutable = user_executable;
    ac.getUserExecutableOnObject = user_executable_on_object;
    ac.allowAddNode = refuse_add_node;
    ac.allowAddReference = refuse_add_reference;
    ac.allowDeleteNode = refuse_delete_node;
    ac.allowDeleteReference = refuse_delete_reference;
    config.allowNonePolicyPassword = false;
    return true;
}

}  // namespace host::opcua
