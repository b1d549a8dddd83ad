// A session manager of the X Session Management Protocol, just enough to end
// a session: it prints "SESSION_MANAGER=<address>" for its one client, then
// reads commands on stdin, one a line:
//   save none|any   the session is ending (shutdown, global save), the client
//                   may interact not at all or as it likes; prints
//                   "done <success>" when the client has saved
//   die             tells the client to end
//   quit            ends the manager
// Each event it sees is printed: "client" (with the client's previous id when
// it comes back to a saved session), "interact", "done 1", "closed", and
// "restart ARG..." when the client sets the command that restarts it, each
// argument after a tab.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

SmsConn client = nullptr;
IceConn clientIce = nullptr;

void Say(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

Status RegisterClient(SmsConn conn, SmPointer, char* previousId) {
    // A client that comes back keeps its id, as a manager restoring a
    // session gives it.
    const bool back = previousId != nullptr;
    const std::string id = back ? previousId : "1varnolt-test-client";
    std::free(previousId);
    SmsRegisterClientReply(conn, strdup(id.c_str()));
    Say((back ? "client " + id : std::string("client")).c_str());
    return 1;
}

void InteractRequest(SmsConn conn, SmPointer, int) {
    Say("interact");
    SmsInteract(conn);
}

void InteractDone(SmsConn, SmPointer, Bool) {}

void SaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void SaveYourselfPhase2Request(SmsConn conn, SmPointer) {
    SmsSaveYourselfPhase2(conn);
}

void SaveYourselfDone(SmsConn, SmPointer, Bool success) {
    std::printf("done %d\n", success ? 1 : 0);
    std::fflush(stdout);
}

void CloseConnection(SmsConn conn, SmPointer, int count, char** reasons) {
    SmFreeReasons(count, reasons);
    SmsCleanUp(conn);
    client = nullptr;
    Say("closed");
}

void SetProperties(SmsConn, SmPointer, int count, SmProp** props) {
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(props[i]->name, SmRestartCommand) == 0) {
            std::string line = "restart";
            for (int k = 0; k < props[i]->num_vals; ++k)
                line += "\t" + std::string(static_cast<const char*>(props[i]->vals[k].value),
                                           static_cast<std::size_t>(props[i]->vals[k].length));
            Say(line.c_str());
        }
        SmFreeProperty(props[i]);
    }
    std::free(props);
}

void DeleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
}

void GetProperties(SmsConn conn, SmPointer) {
    SmsReturnProperties(conn, 0, nullptr);
}

Status NewClient(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    client = conn;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    callbacks->register_client.callback = RegisterClient;
    callbacks->interact_request.callback = InteractRequest;
    callbacks->interact_done.callback = InteractDone;
    callbacks->save_yourself_request.callback = SaveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = SaveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = SaveYourselfDone;
    callbacks->close_connection.callback = CloseConnection;
    callbacks->set_properties.callback = SetProperties;
    callbacks->delete_properties.callback = DeleteProperties;
    callbacks->get_properties.callback = GetProperties;
    return 1;
}

// A client that goes is no reason for the manager to end (ICE's default).
void IgnoreIoError(IceConn) {}

// Any client may connect: the tests' own, on a socket of this machine.
Bool AllowAll(char*) {
    return True;
}

void Command(const std::string& line) {
    if (line == "quit") std::exit(0);
    if (client == nullptr) return Say("no client");
    if (line == "save none" || line == "save any")
        SmsSaveYourself(client, SmSaveBoth, True,
                        line == "save none" ? SmInteractStyleNone : SmInteractStyleAny, False);
    else if (line == "die")
        SmsDie(client);
    IceFlush(SmsGetIceConnection(client));
}

}  // namespace

int main() {
    IceSetIOErrorHandler(IgnoreIoError);
    char error[256] = {};
    if (!SmsInitialize("varnolt-test", "1", NewClient, nullptr, AllowAll, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error) || count == 0) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    // Local sockets only: the first listener is the Unix one.
    std::vector<IceListenObj> local;
    for (int i = 0; i < count; ++i) {
        char* id = IceGetListenConnectionString(listeners[i]);
        if (std::strncmp(id, "local/", 6) == 0) local.push_back(listeners[i]);
        std::free(id);
    }
    if (local.empty()) local.push_back(listeners[0]);
    for (int i = 0; i < count; ++i) IceSetHostBasedAuthProc(listeners[i], AllowAll);
    char* address = IceComposeNetworkIdList(static_cast<int>(local.size()), local.data());
    std::printf("SESSION_MANAGER=%s\n", address);
    std::fflush(stdout);
    std::free(address);

    std::string line;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({0, POLLIN, 0});
        for (IceListenObj listener : local)
            fds.push_back({IceGetListenConnectionNumber(listener), POLLIN, 0});
        if (clientIce != nullptr) fds.push_back({IceConnectionNumber(clientIce), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents != 0) {
            char c = 0;
            while (read(0, &c, 1) == 1 && c != '\n') line += c;
            if (c != '\n') return 0;  // stdin closed
            Command(line);
            line.clear();
        }
        for (std::size_t i = 0; i < local.size(); ++i) {
            if (fds[i + 1].revents == 0) continue;
            IceAcceptStatus status;
            IceConn conn = IceAcceptConnection(local[i], &status);
            if (conn == nullptr) continue;
            IceConnectStatus state = IceConnectPending;
            while (state == IceConnectPending) {
                IceProcessMessages(conn, nullptr, nullptr);
                state = IceConnectionStatus(conn);
            }
            if (state == IceConnectAccepted) clientIce = conn;
        }
        if (clientIce != nullptr && fds.back().revents != 0) {
            if (IceProcessMessages(clientIce, nullptr, nullptr) == IceProcessMessagesConnectionClosed) {
                IceCloseConnection(clientIce);
                clientIce = nullptr;
                if (client != nullptr) Say("closed");
                client = nullptr;
            }
        }
    }
}
