// One connection to an MQTT broker over libmosquitto (Linux build only),
// serviced from the caller's own loop between polls of the instrument.
// Each attempt starts a fresh client, so nothing published while
// disconnected is sent later.
#pragma once
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

struct mosquitto;
struct mosquitto_message;

namespace cli {

struct MqttSettings {
  std::string host;
  int port = 1883;
  std::string username;
  std::string password;
  bool hasPassword = false;
  std::string cafile; // TLS, the broker's certificate verified against it
  std::string clientId;
  std::string willTopic; // gets "offline" (retained) when the connection dies
};

// The wait before the next attempt after a failure: 1 s, doubling, and
// never more than a minute however long the broker stays away; a connection
// starts it over.
class ReconnectWait {
 public:
  static constexpr double kFirst = 1.0, kLongest = 60.0;
  double Next() {
    const double w = wait_;
    wait_ = std::min(wait_ * 2, kLongest);
    return w;
  }
  void Reset() { wait_ = kFirst; }

 private:
  double wait_ = kFirst;
};

enum class MqttAttempt {
  Connected,
  Retry, // unreachable, refused for a reason that may pass: try again later
  Refused, // credentials or certificate: trying again cannot help
};

class MqttClient {
 public:
  explicit MqttClient(MqttSettings settings);
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // One attempt, waiting (bounded) for the broker's answer. message says why
  // it failed; it never holds the password.
  MqttAttempt Connect(std::string* message);
  bool connected() const { return connected_; }
  // QoS 1. false when not connected or the client refused it.
  bool Publish(const std::string& topic, const std::string& payload, bool retain);
  // QoS 1, after a connection (each one starts a clean session). false when
  // not connected or the client refused the topic.
  bool Subscribe(const std::string& topic);
  // What arrives on the subscriptions, handed over on the thread that
  // services the connection, in the order it came.
  using MessageHandler =
      std::function<void(const std::string& topic, const std::string& payload, bool retained)>;
  void SetMessageHandler(MessageHandler h) { onMessage_ = std::move(h); }
  // Services the connection until t or an interrupt; false (and message)
  // when the connection was lost.
  bool ServiceUntil(std::chrono::steady_clock::time_point t, std::string* message);
  // Waits (bounded) until the broker has acknowledged every publish.
  void Drain(double seconds);
  void Disconnect();

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* m);
  static void OnLog(mosquitto*, void* self, int level, const char* text);
  void Drop();
  // Services the socket once: waits (until `until`, an interrupt or the
  // socket) and reads, writes and keeps the connection alive. A mosquitto result.
  int Wait(std::chrono::steady_clock::time_point until);

  MqttSettings settings_;
  mosquitto* m_ = nullptr;
  bool connected_ = false;
  int connack_ = -1; // the broker's answer to the last attempt, -1 before it
  bool tlsFailed_ = false;
  bool everConnected_ = false; // a first connection went through
  std::string tlsMessage_;
  int pending_ = 0; // publishes not yet acknowledged
  MessageHandler onMessage_;
};

} // namespace cli
