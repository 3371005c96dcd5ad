// The network's news on Windows: the IP Helper's change notifications, which arrive on a
// thread of the system's and are handed to the event loop as one flag, and its route lookup.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <atomic>
#include <new>

#include "platform/bsd_error_numbers.h"
#include "platform/os/network_system.h"
#include "platform/os/system_errors.h"
#include "platform/os/utf16_windows.h"

namespace tintcheck::os {

namespace {

struct Watch {
    std::atomic<bool> changed{false};  // something changed: the group's route is looked up again
    std::atomic<bool> remade{false};   // an interface or an address came or went: memberships may be lost
    HANDLE interfaces = nullptr;
    HANDLE addresses = nullptr;
    HANDLE routes = nullptr;
};

// The callbacks run on a thread of the system's: they touch nothing but the flags. A parameter
// of an interface changed, or a route, unmakes no membership.
void WINAPI OnInterfaceChange(void* context, MIB_IPINTERFACE_ROW*, MIB_NOTIFICATION_TYPE type) {
    auto* watch = static_cast<Watch*>(context);
    if (type == MibAddInstance || type == MibDeleteInstance) watch->remade = true;
    watch->changed = true;
}
void WINAPI OnAddressChange(void* context, MIB_UNICASTIPADDRESS_ROW*, MIB_NOTIFICATION_TYPE) {
    auto* watch = static_cast<Watch*>(context);
    watch->remade = true;
    watch->changed = true;
}
void WINAPI OnRouteChange(void* context, MIB_IPFORWARD_ROW2*, MIB_NOTIFICATION_TYPE) {
    static_cast<Watch*>(context)->changed = true;
}

void Cancel(Watch* watch) noexcept {
    // Each cancel waits until a callback in progress has returned.
    for (HANDLE notification : {watch->interfaces, watch->addresses, watch->routes}) {
        if (notification != nullptr) CancelMibChangeNotify2(notification);
    }
    delete watch;
}

// The first IPv4 address of the interface, where the system gives no source for the route.
std::uint32_t FirstAddressOf(NET_IFINDEX index) {
    MIB_UNICASTIPADDRESS_TABLE* table = nullptr;
    if (GetUnicastIpAddressTable(AF_INET, &table) != NO_ERROR) return 0;
    std::uint32_t address = 0;
    for (ULONG i = 0; i < table->NumEntries && address == 0; ++i) {
        if (table->Table[i].InterfaceIndex == index) address = ntohl(table->Table[i].Address.Ipv4.sin_addr.s_addr);
    }
    FreeMibTable(table);
    return address;
}

}  // namespace

std::int32_t LookUpRoute(std::uint32_t destination, RouteInterface& route) noexcept {
    route = {};
    try {
        SOCKADDR_INET to{};
        to.Ipv4.sin_family = AF_INET;
        to.Ipv4.sin_addr.s_addr = htonl(destination);
        DWORD index = 0;
        if (GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&to.Ipv4), &index) != NO_ERROR || index == 0) {
            return kBsd_ENETUNREACH;
        }
        route.index = index;
        MIB_IPFORWARD_ROW2 best{};
        SOCKADDR_INET source{};
        if (GetBestRoute2(nullptr, index, nullptr, &to, 0, &best, &source) == NO_ERROR) {
            route.source = ntohl(source.Ipv4.sin_addr.s_addr);
        }
        if (route.source == 0) route.source = FirstAddressOf(index);
        MIB_IF_ROW2 row{};
        row.InterfaceIndex = index;
        if (GetIfEntry2(&row) == NO_ERROR) {
            route.name = ToUtf8(row.Alias);
            // A cable pulled can leave the interface reported up, with its medium disconnected.
            route.running = row.OperStatus == IfOperStatusUp && row.MediaConnectState != MediaConnectStateDisconnected;
        } else {
            route.running = true;  // where the state cannot be read, the route is taken as it is
        }
        if (route.name.empty()) route.name = "interface " + std::to_string(index);
        return 0;
    } catch (...) {
        return kBsd_ENOMEM;
    }
}

std::int32_t OpenNetworkWatch(NetworkWatchHandle& handle) noexcept {
    auto* watch = new (std::nothrow) Watch;
    if (watch == nullptr) return kBsd_ENOMEM;
    DWORD error = NotifyIpInterfaceChange(AF_INET, OnInterfaceChange, watch, FALSE, &watch->interfaces);
    if (error == NO_ERROR) error = NotifyUnicastIpAddressChange(AF_INET, OnAddressChange, watch, FALSE, &watch->addresses);
    if (error == NO_ERROR) error = NotifyRouteChange2(AF_INET, OnRouteChange, watch, FALSE, &watch->routes);
    if (error != NO_ERROR) {
        Cancel(watch);
        return BsdFromSystemError(static_cast<int>(error));
    }
    handle = reinterpret_cast<NetworkWatchHandle>(watch);
    return 0;
}

void CloseNetworkWatch(NetworkWatchHandle handle) noexcept { Cancel(reinterpret_cast<Watch*>(handle)); }

// The flags name no interface: news that may unmake memberships concerns every one.
std::int32_t TakeNetworkNews(NetworkWatchHandle handle, NetworkNews& news) noexcept {
    auto* watch = reinterpret_cast<Watch*>(handle);
    if (watch->remade.exchange(false)) news.AddEvery();
    if (watch->changed.exchange(false)) news.AddChange();
    return 0;
}

SocketHandle NetworkNewsHandle(NetworkWatchHandle) noexcept { return kNoSocket; }

}  // namespace tintcheck::os
