#pragma once

// Names of BlueZ's D-Bus API that the backend and the test fake speak.
namespace rede::bluez {

inline constexpr const char* service = "org.bluez";

inline constexpr const char* adapterInterface = "org.bluez.Adapter1";
inline constexpr const char* deviceInterface = "org.bluez.Device1";
inline constexpr const char* gattManagerInterface = "org.bluez.GattManager1";
inline constexpr const char* advertisingManagerInterface = "org.bluez.LEAdvertisingManager1";
inline constexpr const char* gattServiceInterface = "org.bluez.GattService1";
inline constexpr const char* gattCharacteristicInterface = "org.bluez.GattCharacteristic1";
inline constexpr const char* advertisementInterface = "org.bluez.LEAdvertisement1";

inline constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
inline constexpr const char* objectManagerInterface = "org.freedesktop.DBus.ObjectManager";

inline constexpr const char* errorFailed = "org.bluez.Error.Failed";
inline constexpr const char* errorNotPermitted = "org.bluez.Error.NotPermitted";
inline constexpr const char* errorNotAuthorized = "org.bluez.Error.NotAuthorized";
inline constexpr const char* errorNotSupported = "org.bluez.Error.NotSupported";
inline constexpr const char* errorInvalidOffset = "org.bluez.Error.InvalidOffset";
inline constexpr const char* errorInvalidValueLength = "org.bluez.Error.InvalidValueLength";
inline constexpr const char* errorInvalidArguments = "org.bluez.Error.InvalidArguments";
inline constexpr const char* errorAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// Where our application lives on our connection. The advertisement sits
// outside the GATT tree so the tree bluetoothd reads holds the service alone.
inline constexpr const char* applicationPath = "/rede/gatt";
inline constexpr const char* servicePath = "/rede/gatt/service0";
inline constexpr const char* advertisementPath = "/rede/advertisement0";

// Longest attribute value ATT allows; the offset of a long read or write never passes it.
inline constexpr unsigned maximumAttributeLength = 512;
// ATT's smallest MTU; an update then carries MTU - 3 bytes.
inline constexpr unsigned minimumMTU = 23;
inline constexpr unsigned attHeaderLength = 3;

} // namespace rede::bluez
