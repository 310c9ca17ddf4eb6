/*
 * Runs one libmosquitto client on the caller's thread, without a network thread of the library's.
 * Wait polls the socket and lets the library read, write and ping; the static callbacks run inside
 * those calls and note results in the object, which Connect, ServiceUntil and Drain then check.
 * Publish and Subscribe need a successful Connect first, and the caller must keep calling
 * ServiceUntil, as acknowledgements and pings depend on it. A lost connection ends in Drop, and
 * the next Connect builds a new client.
 */
#include "cli/mqtt.h"

#include <mosquitto.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "cli/session.h"
#include "cli/message_text.h"
#include "platform/interrupt.h"

namespace cli {
namespace {

// The pings that keep this promise go out from mosquitto_loop_misc in Wait; a broker may drop a
// client that is silent for one and a half times this, 45 s.
constexpr int kKeepAlive = 30; // s
constexpr double kConnackWait = 10.0; // s an attempt waits for the broker's answer

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

double Left(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(t - std::chrono::steady_clock::now()).count();
}

// For MOSQ_ERR_ERRNO the cause is in errno, so this must be called before anything else, such as
// Drop, can overwrite it.
std::string ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO)
    return errno != 0 ? std::string(std::strerror(errno)) : Text<CliText::MqttNoConnection>();
  if (rc == MOSQ_ERR_EAI) return Text<CliText::MqttHostNotFound>();
  std::string text = mosquitto_strerror(rc);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

} // namespace

MqttClient::MqttClient(MqttSettings settings) : settings_(std::move(settings)) { InitLibrary(); }

MqttClient::~MqttClient() { Drop(); }

// mosquitto_destroy sends no DISCONNECT, so the broker takes a connection still open for dead and
// publishes the will. Not to be called from a callback, where the library is still using m_.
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

void MqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* c = static_cast<MqttClient*>(self);
  if (!c->onMessage_ || !m || !m->topic) return;
  const std::string payload =
      m->payloadlen > 0 ? std::string(static_cast<const char*>(m->payload), m->payloadlen) : "";
  c->onMessage_(m->topic, payload, m->retain);
}

void MqttClient::OnLog(mosquitto*, void* self, int level, const char* text) {
  // The library tells a failed certificate check only in its log, as
  // OpenSSL's "certificate verify failed"; any other TLS trouble (a broker
  // that closes the connection) is a loss like any other.
  if (level != MOSQ_LOG_ERR || !text) return;
  auto* c = static_cast<MqttClient*>(self);
  if (std::strstr(text, "certificate verify failed")) {
    c->tlsFailed_ = true;
    c->tlsMessage_ = text;
  } else if (std::strstr(text, "OpenSSL") && c->tlsMessage_.empty()) {
    c->tlsMessage_ = text; // for the message only
  }
}

int MqttClient::Wait(std::chrono::steady_clock::time_point until) {
  // One poll() on the broker's socket and the interrupt: the program wakes
  // for a packet, for room to write, for the user, or at `until`.
  const int sock = mosquitto_socket(m_);
  if (sock < 0) return MOSQ_ERR_NO_CONN;
  const double left = Left(until);
  // Rounded up: with 0.4 ms left the cast gives 0, and poll() would spin until the deadline; plus
  // one makes it 1 ms. Past the deadline, 0 still gives one pass without waiting.
  const int ms = left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
  // POLLOUT only while the library has something to send: a socket is writable nearly all the
  // time, and poll() would return at once.
  pollfd p[2] = {{sock, static_cast<short>(POLLIN | (mosquitto_want_write(m_) ? POLLOUT : 0)), 0},
                 {plat::InterruptPollFd(), POLLIN, 0}};
  const int r = ::poll(p, p[1].fd >= 0 ? 2 : 1, ms);
  // A signal is no failure: r stays -1, reading and writing are skipped, and the caller checks
  // Interrupted().
  if (r < 0 && errno != EINTR) return MOSQ_ERR_ERRNO;
  int rc = MOSQ_ERR_SUCCESS;
  if (r > 0 && (p[0].revents & (POLLIN | POLLERR | POLLHUP))) rc = mosquitto_loop_read(m_, 1);
  if (rc == MOSQ_ERR_SUCCESS && r > 0 && (p[0].revents & POLLOUT)) rc = mosquitto_loop_write(m_, 1);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(m_);
  return rc;
}

// Credentials, will and CA are set before mosquitto_connect_async, as the handshake and the
// CONNECT packet carry them. A refusal may leave m_ set with connected_ false; the next Connect or
// the destructor frees it.
MqttAttempt MqttClient::Connect(std::string* message) {
  Drop();
  connack_ = -1;
  tlsFailed_ = false;
  tlsMessage_.clear();
  m_ = mosquitto_new(settings_.clientId.c_str(), true, this);
  if (!m_) {
    *message = Text<CliText::MqttNoClient>();
    return MqttAttempt::Retry;
  }
  mosquitto_connect_callback_set(m_, OnConnect);
  mosquitto_disconnect_callback_set(m_, OnDisconnect);
  mosquitto_publish_callback_set(m_, OnPublish);
  mosquitto_log_callback_set(m_, OnLog);
  mosquitto_message_callback_set(m_, OnMessage);
  if (!settings_.username.empty() &&
      mosquitto_username_pw_set(m_, settings_.username.c_str(),
                                settings_.hasPassword ? settings_.password.c_str() : nullptr) !=
          MOSQ_ERR_SUCCESS) {
    *message = Text<CliText::MqttBadCredentials>();
    return MqttAttempt::Refused;
  }
  // 7 is the length of "offline"; then come QoS 1 and retained, so that later subscribers see it
  // too.
  if (mosquitto_will_set(m_, settings_.willTopic.c_str(), 7, "offline", 1, true) !=
      MOSQ_ERR_SUCCESS) {
    *message = Text<CliText::MqttBadWillTopic>(settings_.willTopic);
    return MqttAttempt::Refused;
  }
  if (!settings_.cafile.empty()) {
    const int rc =
        mosquitto_tls_set(m_, settings_.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      *message = Text<CliText::MqttBadCaFile>(settings_.cafile, mosquitto_strerror(rc));
      return MqttAttempt::Refused;
    }
  }
  // Not blocking: a broker whose host drops the packets would otherwise hold
  // the program (and Ctrl-C) for the system's connect timeout.
  const int rc = mosquitto_connect_async(m_, settings_.host.c_str(), settings_.port, kKeepAlive);
  // Verified at the first connection, a certificate that fails later is
  // the broker's passing trouble (a restart half done): tried again.
  auto tlsRefused = [&] {
    *message = Text<CliText::MqttCertificate>(settings_.cafile) +
               (tlsMessage_.empty() ? std::string() : " (" + tlsMessage_ + ")");
    if (!everConnected_) return MqttAttempt::Refused;
    Drop();
    return MqttAttempt::Retry;
  };
  if (rc != MOSQ_ERR_SUCCESS) {
    if (tlsFailed_) return tlsRefused();
    *message = ErrorText(rc);
    Drop();
    return MqttAttempt::Retry;
  }
  const auto deadline = After(std::chrono::steady_clock::now(), kConnackWait);
  while (connack_ < 0) {
    const int lrc = Wait(deadline);
    if (tlsFailed_) return tlsRefused();
    // A broker that refuses may close right after its CONNACK, making the read fail; with connack_
    // already set, the loop ends and that code is told instead of a lost connection.
    if (lrc != MOSQ_ERR_SUCCESS && connack_ < 0) {
      *message = Text<CliText::MqttNoAnswer>(ErrorText(lrc));
      // A plain MQTT port answers the TLS hello with bytes that are no TLS
      // record, or drops it as a malformed packet.
      for (const char* sign : {"wrong version number", "packet length too long", "unexpected eof"})
        if (lrc == MOSQ_ERR_TLS && tlsMessage_.find(sign) != std::string::npos)
          *message = Text<CliText::MqttNoTls>(std::to_string(settings_.port), tlsMessage_);
      Drop();
      return MqttAttempt::Retry;
    }
    if (Interrupted() || Left(deadline) <= 0) {
      *message = Text<CliText::MqttTooSlow>();
      Drop();
      return MqttAttempt::Retry;
    }
  }
  if (connack_ != 0) {
    // In MQTT 3.1.1, 4 is a bad user name or password and 5 is not authorized; others, such as 3
    // for server unavailable, may pass.
    const bool credentials = connack_ == 4 || connack_ == 5;
    std::string why = mosquitto_connack_string(connack_);
    if (!why.empty() && why.back() == '.') why.pop_back();
    *message = credentials ? Text<CliText::MqttRefused>(why) : why;
    Drop();
    return credentials ? MqttAttempt::Refused : MqttAttempt::Retry;
  }
  everConnected_ = true;
  return MqttAttempt::Connected;
}

// true means the library took the message, not that the broker has it: pending_ counts it until
// OnPublish.
bool MqttClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
  if (!connected_) return false;
  const int rc = mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), 1, retain);
  if (rc != MOSQ_ERR_SUCCESS) return false;
  ++pending_;
  return true;
}

bool MqttClient::Subscribe(const std::string& topic) {
  if (!connected_) return false;
  return mosquitto_subscribe(m_, nullptr, topic.c_str(), 1) == MOSQ_ERR_SUCCESS;
}

// With t already past, the loop is skipped and nothing is serviced. An interrupt ends it with true
// as long as the connection stands.
bool MqttClient::ServiceUntil(std::chrono::steady_clock::time_point t, std::string* message) {
  while (connected_ && !Interrupted() && Left(t) > 0) {
    const int rc = Wait(t);
    if (rc != MOSQ_ERR_SUCCESS || !connected_) {
      // The caller says the connection was lost: only a further cause is told.
      *message = rc == MOSQ_ERR_SUCCESS     ? Text<CliText::MqttBrokerClosed>()
                 : rc == MOSQ_ERR_CONN_LOST ? std::string()
                                            : ErrorText(rc);
      Drop();
      return false;
    }
  }
  return connected_;
}

// Calls mosquitto_loop rather than Wait, so an interrupt does not cut it short and a last message
// still goes out after Ctrl-C. Each step may block for 50 ms and overrun the deadline by about
// that.
void MqttClient::Drain(double seconds) {
  const auto deadline = After(std::chrono::steady_clock::now(), seconds);
  while (connected_ && pending_ > 0 && Left(deadline) > 0)
    if (mosquitto_loop(m_, 50, 1) != MOSQ_ERR_SUCCESS) break;
}

// An orderly DISCONNECT makes the broker discard the will, so "offline" has to be published and
// drained before. Up to five rounds of 20 ms, about 100 ms in all, let the packet leave.
void MqttClient::Disconnect() {
  if (m_ && connected_) {
    mosquitto_disconnect(m_);
    for (int i = 0; i < 5 && connected_; ++i) mosquitto_loop(m_, 20, 1);
  }
  Drop();
}

} // namespace cli
