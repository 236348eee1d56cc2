// The password exchange's building blocks and whole runs, against the published vectors of the
// ristretto255 / SHA-512 suite.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "platform/dplay/Cpace.h"

namespace {

namespace cp = dplay::cpace;
using Bytes = std::vector<uint8_t>;

Bytes Hex(std::string s) {
  std::erase(s, ' ');
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

template <size_t N>
std::array<uint8_t, N> Fixed(const std::string& s) {
  const Bytes b = Hex(s);
  std::array<uint8_t, N> a{};
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), a.begin());
  return a;
}

template <size_t N>
Bytes Of(const dplay::seal::Secret<N>& s) {
  return Bytes(s.data(), s.data() + N);
}
template <size_t N>
Bytes Of(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

cp::Scalar ScalarOf(const std::string& hex) {
  cp::Scalar y;
  const Bytes b = Hex(hex);
  std::copy(b.begin(), b.end(), y.data());
  return y;
}

// The vector's inputs.
const Bytes Prs = Hex("50617373776f7264");  // "Password"
const Bytes Ci = Hex("0b415f696e69746961746f720b425f726573706f6e646572");
const Bytes Sid = Hex("7e4b4791d6a8ef019b936c79fb7f2c57");
const Bytes Ada = Hex("414461");
const Bytes Adb = Hex("414462");
const char* const Ya = "d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157";
const char* const Yb = "3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258";
const char* const ya = "da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08";
const char* const yb = "d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d";
const char* const K = "80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f";
const char* const Isk =
    "b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dcae7b35cd"
    "2b38950a39dfd5d4a79164614c2984f7daa460b588c1e80c3fa2068af7900447";
// The draft gives no vector for its confirmation; these come from its definition (mac key =
// SHA-512("CPaceMac" || sid || ISK), tag = HMAC-SHA-512 over lv_cat(Y, AD)) computed with
// another implementation of SHA-512 and HMAC.
const char* const Ta =
    "30478d28d83ae3b214295e91f4a3eb62999a8ed94575075db4a7d3bc3e4d26f1"
    "6c51adba12dc7771372637a46b5134e0937cddd7d820bfdd83be335e339eb57a";
const char* const Tb =
    "e927a7da291676f8878caae9cb70407d2f14117e6f9ff9adcfda797c4bcf2bd2"
    "fefd2ca3f2ddcce81b7386996c895b2f359010cc92069d5ff4ad49a977de79a6";

TEST(Cpace, LengthPrefixesAndConcatenationsMatchTheVectors) {
  EXPECT_EQ(cp::PrependLen({}), Hex("00"));
  EXPECT_EQ(cp::PrependLen(cp::AsBytes("1234")), Hex("0431323334"));
  for (size_t n : {127u, 128u}) {  // one length byte, then two
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i);
    const Bytes out = cp::PrependLen(data);
    const Bytes head = n == 127 ? Hex("7f") : Hex("8001");
    ASSERT_EQ(out.size(), head.size() + n);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + head.size()), head);
    EXPECT_EQ(Bytes(out.begin() + head.size(), out.end()), data);
  }
  EXPECT_EQ(cp::LvCat({cp::AsBytes("1234"), cp::AsBytes("5"), {}, cp::AsBytes("678")}),
            Hex("043132333401350003363738"));
  EXPECT_EQ(cp::TranscriptIr(cp::AsBytes("123"), cp::AsBytes("PartyA"), cp::AsBytes("234"),
                             cp::AsBytes("PartyB")),
            Hex("03313233065061727479410332333406506172747942"));
  EXPECT_EQ(cp::TranscriptIr(cp::AsBytes("3456"), cp::AsBytes("PartyA"), cp::AsBytes("2345"),
                             cp::AsBytes("PartyB")),
            Hex("043334353606506172747941043233343506506172747942"));
}

TEST(Cpace, GeneratorSharesSecretPointIskAndConfirmationMatchTheVectors) {
  ASSERT_GE(sodium_init(), 0);
  const Bytes genStr = cp::GeneratorString(cp::AsBytes(cp::Dsi), Prs, Ci, Sid, cp::HashBlockSize);
  EXPECT_EQ(genStr, Hex("11435061636552697374726574746f3235350850617373776f726464" +
                        std::string(200, '0') +  // 100 bytes of padding
                        "180b415f696e69746961746f720b425f726573706f6e646572107e4b4791d6a8ef01"
                        "9b936c79fb7f2c57"));
  std::array<uint8_t, 64> hash;
  crypto_hash_sha512(hash.data(), genStr.data(), genStr.size());
  EXPECT_EQ(Of(hash), Hex("da6d3ddc8802fca9058755ffd3ebde08a9c2c74945901a258482a288b6663af0"
                          "6bf645c93cd1c51512307199c80e84908916d983b34af77205f90851a657ee27"));
  const auto g = cp::CalculateGenerator(Prs, Ci, Sid);
  ASSERT_TRUE(g);
  EXPECT_EQ(Of(*g), Hex("222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56"));

  const auto a = cp::Party::StartWith(cp::Party::Role::Initiator, Prs, Ci, Sid, Ada, ScalarOf(ya));
  const auto b = cp::Party::StartWith(cp::Party::Role::Responder, Prs, Ci, Sid, Adb, ScalarOf(yb));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Of(a->Share()), Hex(Ya));
  EXPECT_EQ(Of(b->Share()), Hex(Yb));

  const auto kab = cp::ScalarMultVfy(ScalarOf(ya), b->Share());
  const auto kba = cp::ScalarMultVfy(ScalarOf(yb), a->Share());
  ASSERT_TRUE(kab && kba);
  EXPECT_EQ(Of(*kab), Hex(K));
  EXPECT_EQ(Of(*kba), Hex(K));
  const Bytes transcript = cp::TranscriptIr(a->Share(), Ada, b->Share(), Adb);
  EXPECT_EQ(transcript.size(), 74u);
  EXPECT_EQ(Of(cp::IntermediateKey(Sid, *kab, transcript)), Hex(Isk));

  // Both whole runs come to the vector's key and to each other's tags.
  const auto ka = a->Finish(b->Share(), Adb);
  const auto kb = b->Finish(a->Share(), Ada);
  ASSERT_TRUE(ka && kb);
  EXPECT_EQ(Of(ka->isk), Hex(Isk));
  EXPECT_EQ(Of(kb->isk), Hex(Isk));
  EXPECT_EQ(Of(ka->ownTag), Hex(Ta));
  EXPECT_EQ(Of(kb->ownTag), Hex(Tb));
  EXPECT_TRUE(cp::SameTag(ka->peerTag, kb->ownTag));
  EXPECT_TRUE(cp::SameTag(kb->peerTag, ka->ownTag));
}

TEST(Cpace, ScalarMultiplicationTakesValidPointsAndRefusesInvalidOnesAndTheIdentity) {
  const cp::Scalar s = ScalarOf("7cd0e075fa7955ba52c02759a6c90dbbfc10e6d40aea8d283e407d88cf538a05");
  const auto valid = cp::ScalarMultVfy(
      s, Fixed<32>("2c3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"));
  ASSERT_TRUE(valid);
  EXPECT_EQ(Of(*valid), Hex("7c13645fe790a468f62c39beb7388e541d8405d1ade69d1778c5fe3e7f6b600e"));
  EXPECT_FALSE(cp::ScalarMultVfy(
      s, Fixed<32>("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c")));
  EXPECT_FALSE(cp::ScalarMultVfy(s, cp::Point{}));  // the identity's encoding

  // A run that receives either ends there, with no key.
  const auto a = cp::Party::Start(cp::Party::Role::Initiator, Prs, Ci, Sid, Ada);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->Finish(cp::Point{}, Adb));
  EXPECT_FALSE(a->Finish(
      Fixed<32>("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"), Adb));
}

TEST(Cpace, KeysMatchOnlyWhenEveryInputMatches) {
  using Role = cp::Party::Role;
  struct Case {
    const char* what;
    Bytes prsB, ciB, sidB, adaSeenByB, adbSeenByA;
    bool match;
  };
  const std::vector<Case> cases = {
      {"all alike", Prs, Ci, Sid, Ada, Adb, true},
      {"another password", Hex("50617373776f7265"), Ci, Sid, Ada, Adb, false},
      {"an empty password", {}, Ci, Sid, Ada, Adb, false},
      {"another channel", Prs, Hex("0b415f696e69746961746f720b425f726573706f6e646573"), Sid, Ada,
       Adb, false},
      {"another session id", Prs, Ci, Hex("7e4b4791d6a8ef019b936c79fb7f2c58"), Ada, Adb, false},
      {"A's data changed on the way", Prs, Ci, Sid, Hex("414462"), Adb, false},
      {"B's data changed on the way", Prs, Ci, Sid, Ada, Hex("414461"), false},
  };
  for (const Case& c : cases) {
    const auto a = cp::Party::Start(Role::Initiator, Prs, Ci, Sid, Ada);
    const auto b = cp::Party::Start(Role::Responder, c.prsB, c.ciB, c.sidB, Adb);
    ASSERT_TRUE(a && b) << c.what;
    const auto ka = a->Finish(b->Share(), c.adbSeenByA);
    const auto kb = b->Finish(a->Share(), c.adaSeenByB);
    ASSERT_TRUE(ka && kb) << c.what;
    EXPECT_EQ(ka->isk == kb->isk, c.match) << c.what;
    EXPECT_EQ(cp::SameTag(ka->peerTag, kb->ownTag), c.match) << c.what;
    EXPECT_EQ(cp::SameTag(kb->peerTag, ka->ownTag), c.match) << c.what;
  }
}

}  // namespace
