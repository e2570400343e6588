#include <gtest/gtest.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>

#include "net/descriptor.h"
#include "secure/identity.h"
#include "secure/pairing.h"
#include "secure/tls_engine.h"
#include "support/files.h"
#include "support/sockets.h"

namespace tovrin::testing {
namespace {

using std::chrono::steady_clock;

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

bool HasNoticeWith(const std::vector<std::string>& notices, const std::string& part) {
  return std::any_of(notices.begin(), notices.end(), [&](const std::string& notice) {
    return notice.find(part) != std::string::npos;
  });
}

TEST(SecureIdentity, CreatedOncePrivatelyThenLoadedUnchanged) {
  const TempDir temp;
  const std::string dir = temp.path() + "config/tovrin";
  std::string error;
  const std::optional<Identity> first = LoadOrCreateIdentity(dir, error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(KeyHashOfCertificate(first->cert_pem), first->key_hash);
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir + "/key.pem"), 0600u);
  EXPECT_EQ(ModeOf(dir + "/cert.pem"), 0600u);
  EXPECT_EQ(CountEntries(dir), 2);

  // A folder others may read but not change is accepted; a key others could read is narrowed
  // again, with a warning.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir + "/key.pem").c_str(), 0644), 0);
  std::vector<std::string> notices;
  const std::optional<Identity> second = LoadOrCreateIdentity(dir, error, &notices);
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(second->key_hash, first->key_hash);
  EXPECT_EQ(second->cert_pem, first->cert_pem);
  EXPECT_EQ(ModeOf(dir), 0755u);
  EXPECT_EQ(ModeOf(dir + "/key.pem"), 0600u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(HasNoticeWith(notices, "could be read by others"));
}

// The key is the installation: a certificate is made anew from it, and a key.pem that holds
// no key is kept aside under a dated name, never overwritten.
TEST(SecureIdentity, KeyProblemsNeverDestroyTheKey) {
  const TempDir temp;
  const std::string dir = temp.path() + "tovrin";
  std::string error;
  const std::optional<Identity> first = LoadOrCreateIdentity(dir, error);
  ASSERT_TRUE(first) << error;
  const std::string key_text = ReadFile(dir + "/key.pem");

  for (const bool damaged : {false, true}) {
    if (damaged) {
      WriteFile(dir + "/cert.pem", "not a certificate");
    } else {
      ASSERT_EQ(::unlink((dir + "/cert.pem").c_str()), 0);
    }
    std::vector<std::string> notices;
    const std::optional<Identity> rebuilt = LoadOrCreateIdentity(dir, error, &notices);
    ASSERT_TRUE(rebuilt) << error;
    EXPECT_EQ(rebuilt->key_hash, first->key_hash);
    EXPECT_EQ(KeyHashOfCertificate(ReadFile(dir + "/cert.pem")), first->key_hash);
    EXPECT_EQ(ReadFile(dir + "/key.pem"), key_text);
    EXPECT_TRUE(HasNoticeWith(notices, "cert.pem")) << damaged;
  }
  const std::optional<Identity> other = LoadOrCreateIdentity(temp.path() + "other", error);
  ASSERT_TRUE(other) << error;
  ::rename((temp.path() + "other/cert.pem").c_str(), (dir + "/cert.pem").c_str());
  const std::optional<Identity> refitted = LoadOrCreateIdentity(dir, error);
  ASSERT_TRUE(refitted) << error;
  EXPECT_EQ(refitted->key_hash, first->key_hash);

  WriteFile(dir + "/key.pem", "-----BEGIN PRIVATE KEY-----\ngarbage\n");
  std::vector<std::string> notices;
  const std::optional<Identity> fresh = LoadOrCreateIdentity(dir, error, &notices);
  ASSERT_TRUE(fresh) << error;
  EXPECT_NE(fresh->key_hash, first->key_hash);
  EXPECT_TRUE(HasNoticeWith(notices, "moved to " + dir + "/key.pem.broken-"));
  int kept = 0;
  for (const auto& [name, size] : ListTree(dir)) {
    if (name.rfind("key.pem.broken-", 0) == 0) {
      ++kept;
      EXPECT_EQ(ReadFile(dir + "/" + name), "-----BEGIN PRIVATE KEY-----\ngarbage\n");
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(CountEntries(dir), 3);
}

// As ssh treats its own folder: no symbolic link is followed, and a folder or file that
// someone else owns or may change is refused, whatever it holds.
TEST(SecureIdentity, UntrustedFoldersAndFilesAreRefused) {
  const TempDir temp;
  const std::string dir = temp.path() + "tovrin";
  std::string error;
  ASSERT_TRUE(LoadOrCreateIdentity(dir, error)) << error;
  const std::string key_text = ReadFile(dir + "/key.pem");
  const auto refused = [&](const std::string& config, const std::string& why) {
    error.clear();
    EXPECT_FALSE(LoadOrCreateIdentity(config, error)) << why;
    EXPECT_NE(error.find(why), std::string::npos) << error;
  };

  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  refused(dir, "can be changed by others");
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod((dir + "/key.pem").c_str(), 0620), 0);
  refused(dir, "can be changed by others");
  ASSERT_EQ(::chmod((dir + "/key.pem").c_str(), 0600), 0);

  ASSERT_EQ(::symlink(dir.c_str(), (temp.path() + "linked").c_str()), 0);
  refused(temp.path() + "linked", "symbolic link");
  const std::string other = temp.path() + "other";
  ASSERT_TRUE(LoadOrCreateIdentity(other, error)) << error;
  ASSERT_EQ(::unlink((other + "/key.pem").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/key.pem").c_str(), (other + "/key.pem").c_str()), 0);
  ASSERT_EQ(::chmod((dir + "/key.pem").c_str(), 0644), 0);
  refused(other, "symbolic link");
  EXPECT_EQ(ModeOf(dir + "/key.pem"), 0644u);
  ASSERT_EQ(::chmod((dir + "/key.pem").c_str(), 0600), 0);

  // Only a privileged test run can give the folder to someone else.
  if (::chown(dir.c_str(), 65534, 65534) == 0) {
    refused(dir, "belongs to another user");
    ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), ::getegid()), 0);
  }
  EXPECT_EQ(ReadFile(dir + "/key.pem"), key_text);
  EXPECT_TRUE(LoadOrCreateIdentity(dir, error)) << error;
}

TEST(SecureIdentity, FingerprintIsBase32OfTheFirstEightyBits) {
  KeyHash hash{};
  hash.fill(0xff);
  const uint8_t low[] = {0x00, 0x44, 0x32, 0x14, 0xc7, 0x42, 0x54, 0xb6, 0x35, 0xcf};
  std::copy(std::begin(low), std::end(low), hash.begin());
  EXPECT_EQ(Fingerprint(hash), "ABCD-EFGH-IJKL-MNOP");
  const uint8_t high[] = {0x84, 0x65, 0x3a, 0x56, 0xd7, 0xc6, 0x75, 0xbe, 0x77, 0xdf};
  std::copy(std::begin(high), std::end(high), hash.begin());
  EXPECT_EQ(Fingerprint(hash), "QRST-UVWX-YZ23-4567");
  EXPECT_EQ(NormalizeFingerprint("qrst-uvwx yz23-4567"), "QRSTUVWXYZ234567");
  EXPECT_EQ(NormalizeFingerprint("QRST-UVWX-YZ23-4561"), "");
}

std::string Hex(const KeyHash& hash) {
  std::string text;
  for (const uint8_t byte : hash) {
    text += "0123456789abcdef"[byte >> 4];
    text += "0123456789abcdef"[byte & 15];
  }
  return text;
}

TEST(SecurePeerStore, AddsAndForgetsAnySpellingAndSurvivesHandEdits) {
  const TempDir temp;
  const std::string path = temp.path() + "peers";
  KeyHash a{}, b{}, forged{};
  a.fill(0x11);
  b.fill(0xab);
  forged.fill(0x77);
  PeerStore store(temp.path());
  EXPECT_FALSE(store.Contains(a));
  ASSERT_TRUE(store.Add(a, "tovrin 10.0.0.1"));
  // A label comes from the peer: a line break in it must not smuggle in a second peer.
  ASSERT_TRUE(store.Add(b, "tovrin-cli\n" + Hex(forged) + " 2024-01-01 forged"));
  ASSERT_TRUE(store.Add(a, "tovrin 10.0.0.3"));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_FALSE(store.Contains(forged));

  WriteFile(path, "garbage\n" + ReadFile(path) + std::string(64, 'z') + " 2024-01-01 z\n\n");
  const PeerStore other(temp.path());
  const std::vector<PeerStore::Entry> entries = other.List();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key_hash, b);
  EXPECT_EQ(entries[1].key_hash, a);
  EXPECT_EQ(entries[1].label, "tovrin 10.0.0.3");
  EXPECT_EQ(entries[1].paired_on.size(), 10u);

  std::string typed = Fingerprint(a);
  std::erase(typed, '-');
  std::transform(typed.begin(), typed.end(), typed.begin(), ::tolower);
  EXPECT_EQ(store.Forget(typed), 1);
  EXPECT_EQ(store.Forget(Fingerprint(a)), 0);
  EXPECT_FALSE(other.Contains(a));
  EXPECT_TRUE(other.Contains(b));
  std::string hex = Hex(b);
  std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
  EXPECT_EQ(store.Forget(hex), 1);
  EXPECT_TRUE(store.List().empty());
  EXPECT_EQ(ReadFile(path).rfind("garbage\n", 0), 0u);
}

// Where the connecting side met which paired key is kept in lines that a build knowing only
// the peers' lines skips (and keeps); a key is expected only while it is paired, and
// forgetting the peer forgets where it was met.
TEST(SecurePeerStore, RemembersWhereAPairedKeyWasMetBesideThePeersLines) {
  const TempDir temp;
  const std::string path = temp.path() + "peers";
  KeyHash a{}, b{};
  a.fill(0x11);
  b.fill(0x22);
  PeerStore store(temp.path());
  ASSERT_TRUE(store.Add(a, "Tovrin 0.7 10.0.0.1"));
  const std::string paired_on = store.List().front().paired_on;
  ASSERT_TRUE(store.RememberAddress("10.0.0.1:10000", a));
  ASSERT_TRUE(store.RememberAddress("10.0.0.2:10000", b));
  EXPECT_EQ(store.ExpectedAt("10.0.0.1:10000"), a);
  EXPECT_EQ(store.ExpectedAt("10.0.0.1:10001"), std::nullopt);
  EXPECT_EQ(store.ExpectedAt("10.0.0.2:10000"), std::nullopt);  // b is not paired
  const std::string met_a = "address 10.0.0.1:10000 " + Hex(a) + "\n";
  const auto count = [&](const std::string& line) {
    const std::string content = ReadFile(path);
    int found = 0;
    for (size_t at = 0; (at = content.find(line, at)) != std::string::npos; at += line.size()) ++found;
    return found;
  };
  EXPECT_EQ(count(met_a), 1);
  ASSERT_EQ(store.List().size(), 1u);

  // The label follows the peer's name; the date of pairing stays.
  ASSERT_TRUE(store.Relabel(a, "alice\n@desk"));
  EXPECT_EQ(store.List().front().label, "alice @desk");
  EXPECT_EQ(store.List().front().paired_on, paired_on);

  // A stranger met at the address: nothing is expected there any more.
  ASSERT_TRUE(store.RememberAddress("10.0.0.1:10000", std::nullopt));
  EXPECT_EQ(store.ExpectedAt("10.0.0.1:10000"), std::nullopt);
  ASSERT_TRUE(store.RememberAddress("10.0.0.1:10000", a));
  ASSERT_TRUE(store.RememberAddress("10.0.0.1:10000", a));
  EXPECT_EQ(count(met_a), 1);

  EXPECT_EQ(store.Forget(Fingerprint(a)), 1);
  ASSERT_TRUE(store.Add(a, "again"));
  EXPECT_EQ(store.ExpectedAt("10.0.0.1:10000"), std::nullopt);
  EXPECT_EQ(count(met_a), 0);
  EXPECT_EQ(count("address 10.0.0.2:10000 " + Hex(b) + "\n"), 1);
}

// The peers file is opened as the key is: a symbolic link in its place is neither read nor
// followed by --forget, and counts as possibly holding peers.
TEST(SecurePeerStore, NeverFollowsALinkAndKnowsWhetherPeersMayExist) {
  const TempDir temp;
  KeyHash a{};
  a.fill(0x11);
  PeerStore store(temp.path() + "config");
  EXPECT_FALSE(store.MayHavePeers());
  ASSERT_TRUE(store.Add(a, "tovrin 10.0.0.1"));
  EXPECT_TRUE(store.MayHavePeers());
  const std::string path = temp.path() + "config/peers";
  const std::string elsewhere = temp.path() + "elsewhere";
  ::rename(path.c_str(), elsewhere.c_str());
  EXPECT_FALSE(store.MayHavePeers());
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
  std::string error;
  EXPECT_EQ(store.Forget(Fingerprint(a), &error), -1);
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  EXPECT_EQ(ModeOf(elsewhere), 0644u);
  EXPECT_NE(ReadFile(elsewhere).find("tovrin 10.0.0.1"), std::string::npos);
  EXPECT_FALSE(store.Contains(a));
  EXPECT_TRUE(store.MayHavePeers());
  EXPECT_FALSE(store.Add(a, "again"));
}

struct TlsPeers {
  TempDir dir;
  std::unique_ptr<TlsEngine> client, server;
  KeyHash client_key{}, server_key{};
  SocketPair client_fds, server_fds;  // a: the engine's end, b: the relay's
  TlsPeers() {
    std::string error;
    const std::optional<Identity> c = LoadOrCreateIdentity(dir.path() + "client", error);
    const std::optional<Identity> s = LoadOrCreateIdentity(dir.path() + "server", error);
    if (!c || !s) return;
    client_key = c->key_hash;
    server_key = s->key_hash;
    client = TlsEngine::Create(TlsEngine::Role::kClient, *c, error);
    server = TlsEngine::Create(TlsEngine::Role::kServer, *s, error);
  }
};

// Forwards what `from` holds now (waiting for the first byte) to `to` in one send.
void Forward(int from, int to) {
  std::vector<char> buffer(1 << 16);
  ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
  if (n <= 0) return;
  for (ssize_t more = 0; n < ssize_t(buffer.size()); n += more) {
    more = ::recv(from, buffer.data() + n, buffer.size() - n, MSG_DONTWAIT);
    if (more <= 0) break;
  }
  ASSERT_EQ(::send(to, buffer.data(), n, MSG_NOSIGNAL), n);
}

// Both handshakes, through a relay that holds the client's second flight back until the
// client has also sent `early` as data: the server's last reads then find both waiting. True
// when both sides succeeded.
bool Handshake(TlsPeers& p, const std::string& early) {
  if (!p.client || !p.server) return false;
  bool client_ok = false, server_ok = false;
  const auto deadline = steady_clock::now() + std::chrono::seconds(20);
  std::atomic<bool> client_done{false};
  std::thread client([&] {
    std::string error;
    std::vector<char> out;
    client_ok = p.client->Handshake(p.client_fds.a.get(), deadline, error) &&
                p.client->Write(early.data(), early.size(), out) &&
                ::send(p.client_fds.a.get(), out.data(), out.size(), 0) == ssize_t(out.size());
    client_done = true;
  });
  std::thread server([&] {
    std::string error;
    server_ok = p.server->Handshake(p.server_fds.a.get(), deadline, error);
    EXPECT_TRUE(server_ok) << error;
  });
  Forward(p.client_fds.b.get(), p.server_fds.b.get());
  while (!client_done) {
    pollfd entry{p.server_fds.b.get(), POLLIN, 0};
    if (::poll(&entry, 1, 10) > 0) Forward(p.server_fds.b.get(), p.client_fds.b.get());
  }
  if (client_ok) Forward(p.client_fds.b.get(), p.server_fds.b.get());
  client.join();
  server.join();
  return client_ok && server_ok;
}

// Hands `records` to `engine` in pieces of `piece` bytes, reading the plaintext as it comes;
// `last` is the final Read result.
std::string Deliver(TlsEngine& engine, const std::vector<char>& records, std::size_t piece,
                    int& last) {
  std::string plain;
  std::vector<char> buffer(1 << 16);
  for (std::size_t at = 0; at < records.size(); at += piece) {
    engine.Feed(records.data() + at, std::min(piece, records.size() - at));
    while ((last = engine.Read(buffer.data(), static_cast<int>(buffer.size()))) > 0) {
      plain.append(buffer.data(), last);
    }
  }
  return plain;
}

TEST(SecureTls, HandshakeAuthenticatesBothKeysAndLeavesLaterBytesInTheSocket) {
  TlsPeers p;
  ASSERT_TRUE(Handshake(p, "first words"));
  EXPECT_EQ(p.client->PeerKeyHash(), p.server_key);
  EXPECT_EQ(p.server->PeerKeyHash(), p.client_key);
  // Never the AES-256 that a client listing its defaults would get.
  const std::string suite = p.server->CipherSuite();
  EXPECT_EQ(p.client->CipherSuite(), suite);
  EXPECT_TRUE(suite == "TLS_AES_128_GCM_SHA256" || suite == "TLS_CHACHA20_POLY1305_SHA256")
      << suite;
  unsigned char client_secret[32], server_secret[32], other[32];
  ASSERT_TRUE(p.client->Export("tovrin pairing", client_secret, sizeof client_secret));
  ASSERT_TRUE(p.server->Export("tovrin pairing", server_secret, sizeof server_secret));
  ASSERT_TRUE(p.server->Export("another label", other, sizeof other));
  EXPECT_EQ(0, std::memcmp(client_secret, server_secret, sizeof client_secret));
  EXPECT_NE(0, std::memcmp(other, server_secret, sizeof other));

  std::vector<char> left(4096);
  pollfd entry{p.server_fds.a.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 10000), 1);
  const ssize_t n = ::recv(p.server_fds.a.get(), left.data(), left.size(), 0);
  ASSERT_GT(n, 0);
  left.resize(n);
  int last = 0;
  EXPECT_EQ(Deliver(*p.server, left, 1, last), "first words");
  EXPECT_EQ(last, TlsEngine::NEED_MORE);
}

TEST(SecureTls, DataRoundTripsAndTamperingOrCloseIsReported) {
  TlsPeers p;
  ASSERT_TRUE(Handshake(p, ""));

  const std::string big = PatternBytes((3 << 20) + 123, 7);
  std::vector<char> records;
  ASSERT_TRUE(p.client->Write(big.data(), big.size(), records));
  int last = 0;
  EXPECT_TRUE(Deliver(*p.server, records, 7001, last) == big);
  EXPECT_EQ(last, TlsEngine::NEED_MORE);

  records.clear();
  ASSERT_TRUE(p.server->Write("reply", 5, records));
  p.server->Close(records);
  EXPECT_EQ(Deliver(*p.client, records, records.size(), last), "reply");
  EXPECT_EQ(last, TlsEngine::CLOSED);

  records.clear();
  ASSERT_TRUE(p.client->Write("secret", 6, records));
  records[records.size() - 3] ^= 1;
  EXPECT_EQ(Deliver(*p.server, records, records.size(), last), "");
  EXPECT_EQ(last, TlsEngine::FAILED);
  EXPECT_FALSE(p.server->Write("more", 4, records));
}

TEST(SecureTls, HandshakeGivesUpOnTimeoutOrClose) {
  TlsPeers p;
  ASSERT_TRUE(p.client && p.server);
  std::string error;
  EXPECT_FALSE(p.server->Handshake(p.server_fds.a.get(),
                                   steady_clock::now() + std::chrono::milliseconds(50), error));
  EXPECT_FALSE(error.empty());
  error.clear();
  ::shutdown(p.client_fds.b.get(), SHUT_WR);
  EXPECT_FALSE(p.client->Handshake(p.client_fds.a.get(),
                                   steady_clock::now() + std::chrono::seconds(20), error));
  EXPECT_FALSE(error.empty());
}

struct CpaceInputs {
  std::string code = "123456", channel = "tovrin 10.0.0.1:5000", session_id = "sid-1";
  // Each side's own AD, and the AD each receives as the peer's.
  std::string ad_a, ad_b, ad_b_seen_by_a, ad_a_seen_by_b;
};

// Runs the exchange; true when both sides accept the other's confirmation.
bool Agree(const CpaceInputs& i, const CpaceInputs& r) {
  Cpace initiator(true, i.code, i.channel, i.session_id, i.ad_a);
  Cpace responder(false, r.code, r.channel, r.session_id, r.ad_b);
  return initiator.Finish(responder.OwnShare(), i.ad_b_seen_by_a) &&
         responder.Finish(initiator.OwnShare(), r.ad_a_seen_by_b) &&
         initiator.CheckPeerConfirmation(responder.OwnConfirmation()) &&
         responder.CheckPeerConfirmation(initiator.OwnConfirmation());
}

TEST(SecurePairing, OnlyTheSameCodeChannelSessionAndAssociatedDataAgree) {
  const CpaceInputs same;
  EXPECT_TRUE(Agree(same, same));
  for (std::string CpaceInputs::*input :
       {&CpaceInputs::code, &CpaceInputs::channel, &CpaceInputs::session_id}) {
    CpaceInputs other = same;
    other.*input += "2";
    EXPECT_FALSE(Agree(same, other));
  }
  CpaceInputs with_ad = same;
  with_ad.ad_a = with_ad.ad_a_seen_by_b = "A";
  with_ad.ad_b = with_ad.ad_b_seen_by_a = "B";
  EXPECT_TRUE(Agree(with_ad, with_ad));
  CpaceInputs other = with_ad;
  other.ad_b_seen_by_a = "changed on the way";
  EXPECT_FALSE(Agree(other, with_ad));

  // A confirmation reflected back is no proof: each side tags its own message.
  Cpace a(true, same.code, same.channel, same.session_id, "");
  Cpace b(true, same.code, same.channel, same.session_id, "");
  EXPECT_NE(a.OwnShare(), b.OwnShare());
  ASSERT_TRUE(a.Finish(b.OwnShare(), ""));
  EXPECT_FALSE(a.CheckPeerConfirmation(a.OwnConfirmation()));
}

template <std::size_t N>
std::array<uint8_t, N> FromHex(std::string_view hex) {
  std::array<uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return bytes;
}

// draft-irtf-cfrg-cpace-21, appendix B.3 (ristretto255, SHA-512): generator, both shares and
// the initiator-responder ISK with ADa "ADa" and ADb "ADb". The draft publishes no vector for
// its key confirmation; the tags are checked against section 10.4's formulas computed here
// from the published ISK.
TEST(SecurePairing, MatchesTheDraftsRistretto255Vectors) {
  const std::string prs = "Password";
  // Each identity with its length before it, as the draft's vectors build CI.
  const std::string ci = std::string("\x0b") + "A_initiator" + "\x0b" + "B_responder";
  const auto sid_bytes = FromHex<16>("7e4b4791d6a8ef019b936c79fb7f2c57");
  const std::string sid(sid_bytes.begin(), sid_bytes.end());
  const auto ya = FromHex<32>("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
  const auto yb = FromHex<32>("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d");
  const auto g = FromHex<32>("222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56");
  const auto share_a =
      FromHex<32>("d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157");
  const auto share_b =
      FromHex<32>("3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258");
  const auto isk = FromHex<64>(
      "b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dcae7b35cd"
      "2b38950a39dfd5d4a79164614c2984f7daa460b588c1e80c3fa2068af7900447");

  EXPECT_EQ(Cpace::Generator(prs, ci, sid), g);
  Cpace a(true, prs, ci, sid, "ADa", ya);
  Cpace b(false, prs, ci, sid, "ADb", yb);
  ASSERT_TRUE(a.valid() && b.valid());
  EXPECT_EQ(a.OwnShare(), share_a);
  EXPECT_EQ(b.OwnShare(), share_b);
  ASSERT_TRUE(a.Finish(b.OwnShare(), "ADb"));
  ASSERT_TRUE(b.Finish(a.OwnShare(), "ADa"));
  EXPECT_EQ(a.IntermediateKey(), isk);
  EXPECT_EQ(b.IntermediateKey(), isk);

  // mac_key = SHA-512("CPaceMac" || sid || ISK); Ta = HMAC-SHA-512(mac_key, lv_cat(Ya, ADa)).
  std::array<uint8_t, 64> mac_key{};
  const std::string mac_input = "CPaceMac" + sid + std::string(isk.begin(), isk.end());
  crypto_hash_sha512(mac_key.data(), reinterpret_cast<const unsigned char*>(mac_input.data()),
                     mac_input.size());
  const auto tag = [&](const Cpace::Share& share, const std::string& ad) {
    const std::string message = std::string(1, '\x20') + std::string(share.begin(), share.end()) +
                                static_cast<char>(ad.size()) + ad;
    Cpace::Confirmation out{};
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, mac_key.data(), mac_key.size());
    crypto_auth_hmacsha512_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
    crypto_auth_hmacsha512_final(&state, out.data());
    return out;
  };
  EXPECT_EQ(a.OwnConfirmation(), tag(share_a, "ADa"));
  EXPECT_EQ(b.OwnConfirmation(), tag(share_b, "ADb"));
  EXPECT_TRUE(a.CheckPeerConfirmation(b.OwnConfirmation()));
  EXPECT_TRUE(b.CheckPeerConfirmation(a.OwnConfirmation()));

  // B.3.11: an encoding that decodes to no element, and the identity, abort the exchange.
  const auto invalid =
      FromHex<32>("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c");
  Cpace c(true, prs, ci, sid, "ADa", ya);
  EXPECT_FALSE(c.Finish(invalid, "ADb"));
  EXPECT_FALSE(c.Finish(Cpace::Share{}, "ADb"));
  EXPECT_FALSE(c.CheckPeerConfirmation(c.OwnConfirmation()));
}

TEST(SecurePairing, CodesAreSixRandomDigits) {
  const SecretText code = NewPairingCode();
  EXPECT_TRUE(IsPairingCode(code.get())) << code.get();
  for (const char* bad : {"12345", "1234567", "12345a", "12 345", ""}) {
    EXPECT_FALSE(IsPairingCode(bad)) << bad;
  }
}

}  // namespace
}  // namespace tovrin::testing
