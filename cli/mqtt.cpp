#ifndef _WIN32
#include "cli/mqtt.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "cli/session.h"

namespace cli {
namespace {

constexpr int kKeepAlive = 30; // s
constexpr double kConnackWait = 10.0; // s an attempt waits for the broker's answer

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

double Left(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(t - std::chrono::steady_clock::now()).count();
}

std::string ConnackText(int rc) {
  switch (rc) {
    case 1: return "the broker does not accept this protocol version";
    case 2: return "the broker rejected the client id";
    case 3: return "the broker is unavailable";
    case 4: return "the broker refused the user name or password";
    case 5: return "the broker did not authorise this client (user name or password)";
    default: return "the broker refused the connection (code " + std::to_string(rc) + ")";
  }
}

std::string ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return errno != 0 ? std::strerror(errno) : "no connection";
  if (rc == MOSQ_ERR_EAI) return "the host name was not found";
  std::string text = mosquitto_strerror(rc);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

} // namespace

MqttClient::MqttClient(MqttSettings settings) : settings_(std::move(settings)) { InitLibrary(); }

MqttClient::~MqttClient() { Drop(); }

void MqttClient::Drop() {
  if (m_) {
    mosquitto_destroy(m_);
    m_ = nullptr;
  }
  connected_ = false;
  pending_ = 0;
}

void MqttClient::OnConnect(mosquitto*, void* self, int rc) {
  auto* c = static_cast<MqttClient*>(self);
  c->connack_ = rc;
  c->connected_ = rc == 0;
}

void MqttClient::OnDisconnect(mosquitto*, void* self, int) {
  static_cast<MqttClient*>(self)->connected_ = false;
}

void MqttClient::OnPublish(mosquitto*, void* self, int) {
  auto* c = static_cast<MqttClient*>(self);
  if (c->pending_ > 0) --c->pending_;
}

void MqttClient::OnLog(mosquitto*, void* self, int level, const char* text) {
  // The library tells a failed certificate check only in its log.
  if (level != MOSQ_LOG_ERR || !text) return;
  auto* c = static_cast<MqttClient*>(self);
  if (std::strstr(text, "OpenSSL") || std::strstr(text, "certificate") ||
      std::strstr(text, "TLS")) {
    c->tlsFailed_ = true;
    if (c->tlsMessage_.empty()) c->tlsMessage_ = text;
  }
}

MqttAttempt MqttClient::Connect(std::string* message) {
  Drop();
  connack_ = -1;
  tlsFailed_ = false;
  tlsMessage_.clear();
  m_ = mosquitto_new(settings_.clientId.c_str(), true, this);
  if (!m_) {
    *message = "cannot create an MQTT client";
    return MqttAttempt::Retry;
  }
  mosquitto_connect_callback_set(m_, OnConnect);
  mosquitto_disconnect_callback_set(m_, OnDisconnect);
  mosquitto_publish_callback_set(m_, OnPublish);
  mosquitto_log_callback_set(m_, OnLog);
  if (!settings_.username.empty() &&
      mosquitto_username_pw_set(m_, settings_.username.c_str(),
                                settings_.hasPassword ? settings_.password.c_str() : nullptr) !=
          MOSQ_ERR_SUCCESS) {
    *message = "the user name or password cannot be used";
    return MqttAttempt::Refused;
  }
  if (mosquitto_will_set(m_, settings_.willTopic.c_str(), 7, "offline", 1, true) !=
      MOSQ_ERR_SUCCESS) {
    *message = "the availability topic \"" + settings_.willTopic + "\" is not a valid topic";
    return MqttAttempt::Refused;
  }
  if (!settings_.cafile.empty()) {
    const int rc =
        mosquitto_tls_set(m_, settings_.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      *message =
          "the CA file \"" + settings_.cafile + "\" cannot be used: " + mosquitto_strerror(rc);
      return MqttAttempt::Refused;
    }
  }
  // Not blocking: a broker whose host drops the packets would otherwise hold
  // the program (and Ctrl-C) for the system's connect timeout.
  const int rc = mosquitto_connect_async(m_, settings_.host.c_str(), settings_.port, kKeepAlive);
  auto tlsRefused = [&] {
    *message = "the broker's certificate could not be verified with " + settings_.cafile +
               (tlsMessage_.empty() ? std::string() : " (" + tlsMessage_ + ")");
    return MqttAttempt::Refused;
  };
  if (rc != MOSQ_ERR_SUCCESS) {
    if (rc == MOSQ_ERR_TLS || tlsFailed_) return tlsRefused();
    *message = ErrorText(rc);
    Drop();
    return MqttAttempt::Retry;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(kConnackWait));
  while (connack_ < 0) {
    const int lrc = mosquitto_loop(m_, 100, 1);
    if (tlsFailed_ || lrc == MOSQ_ERR_TLS) return tlsRefused();
    if (lrc != MOSQ_ERR_SUCCESS && connack_ < 0) {
      *message = "no answer from the broker (" + ErrorText(lrc) + ")";
      Drop();
      return MqttAttempt::Retry;
    }
    if (Interrupted() || Left(deadline) <= 0) {
      *message = "the broker did not answer in time";
      Drop();
      return MqttAttempt::Retry;
    }
  }
  if (connack_ != 0) {
    *message = ConnackText(connack_);
    const bool credentials = connack_ == 4 || connack_ == 5;
    Drop();
    return credentials ? MqttAttempt::Refused : MqttAttempt::Retry;
  }
  return MqttAttempt::Connected;
}

bool MqttClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
  if (!connected_) return false;
  const int rc = mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), 1, retain);
  if (rc != MOSQ_ERR_SUCCESS) return false;
  ++pending_;
  return true;
}

bool MqttClient::ServiceUntil(std::chrono::steady_clock::time_point t, std::string* message) {
  while (!Interrupted()) {
    const double left = Left(t);
    if (left <= 0) break;
    if (!connected_) break;
    const int ms = left < 0.1 ? static_cast<int>(left * 1000) + 1 : 100;
    const int rc = mosquitto_loop(m_, ms, 1);
    if (rc != MOSQ_ERR_SUCCESS || !connected_) {
      *message = rc == MOSQ_ERR_SUCCESS ? "the broker closed the connection" : ErrorText(rc);
      Drop();
      return false;
    }
  }
  return connected_;
}

void MqttClient::Drain(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  while (connected_ && pending_ > 0 && Left(deadline) > 0)
    if (mosquitto_loop(m_, 50, 1) != MOSQ_ERR_SUCCESS) break;
}

void MqttClient::Disconnect() {
  if (m_ && connected_) {
    mosquitto_disconnect(m_);
    for (int i = 0; i < 5 && connected_; ++i) mosquitto_loop(m_, 20, 1);
  }
  Drop();
}

} // namespace cli
#endif
