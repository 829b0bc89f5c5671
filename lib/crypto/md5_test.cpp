/*
 * Checks the MD5 and scrambling helpers against fixed expected outputs. It covers CMD5 digests and
 * text parsing, folding a digest into two ints, XOR combining, the Entrypt Encrypt/Decrypt round
 * trip over many lengths, and Sig::CalcSign. The chunked file signature from CalcSign is compared
 * with a one-shot CMD5 digest of the same bytes. Temporary files go under the directory named by
 * QV_TEST_TMP, or under /tmp when it is unset.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "QVLib/Entrypt.h"
#include "QVLib/MD5.h"
#include "QVLib/Sig.h"

namespace {

// Writes two lower-case hex digits per byte, high nibble first, so the byte 0x41 gives "41".
// Scrambled bytes can then be compared with fixed strings.
std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string TempFile(const char* name) {
  const char* tmp = std::getenv("QV_TEST_TMP");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/" + name;
}

TEST(MD5, RfcTestSuite) {
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Each input is digested both through CMD5 and through Entrypt::GenerateMD5. The expected text
  // must also parse back into a CMD5 equal to the computed one.
  for (const Case& c : cases) {
    CMD5 md5;
    md5.GenerateMD5(c.input.data(), c.input.size());
    EXPECT_EQ(md5.ToString(), c.digest) << c.input;
    EXPECT_EQ(QVLib::Entrypt::GenerateMD5(c.input.data(), c.input.size()), c.digest);
    EXPECT_EQ(CMD5(c.digest.c_str()), md5);  // text form round trip
  }
}

TEST(MD5, FromStringReadsOnlyLowerCaseDigitPairs) {
  struct Case {
    const char* text;
    bool ok;
    const char* digest;
  } cases[] = {
      {"900150983cd24fb0d6963f7d28e17f72", true, "900150983cd24fb0d6963f7d28e17f72"},
      {"900150983CD24FB0D6963F7D28E17F72", true, "90015098030004000096030728000772"},
      {"", false, "00000000000000000000000000000000"},
      {nullptr, false, "00000000000000000000000000000000"},
      {"ab", true, "ab000000000000000000000000000000"},   // short text: the rest is 0
      {"a", true, "0a000000000000000000000000000000"},    // half a pair keeps its digit
      {"7g12", true, "07120000000000000000000000000000"}, // a pair stops at 'g'
  };
  for (const Case& c : cases) {
    // The object starts from nonzero words, which shows that FromString overwrites all four words,
    // with zeros even when it returns false. An upper-case letter ends its pair the way 'g' does:
    // "3C" reads as 0x03, and "D6" as 0x00.
    CMD5 md5(1, 2, 3, 4);
    EXPECT_EQ(md5.FromString(c.text), c.ok) << (c.text ? c.text : "(null)");
    std::string want = c.digest;
    want.resize(32);
    EXPECT_EQ(md5.ToString(), want) << (c.text ? c.text : "(null)");
  }
}

TEST(MD5, ToIntSaturatesHighGroupsAndXorCombinesDigests) {
  CMD5 abc("900150983cd24fb0d6963f7d28e17f72");
  int out1 = 0, out2 = 0;
  abc.ToInt(out1, out2);
  // Each int is the XOR of two 32-bit groups, and a group above 0x7FFFFFFF is read as 0x7FFFFFFF.
  // Here 0x90015098 and 0xb0d6963f both saturate, while 0x3cd24fb0 and 0x28e17f72 are kept.
  EXPECT_EQ(out1, 0x7FFFFFFF ^ 0x3cd24fb0);  // 90015098 reads as 7FFFFFFF
  EXPECT_EQ(out2, 0x7FFFFFFF ^ 0x28e17f72);
  CMD5 low("0cc175b9c0f1b6a831c399e269772661");
  low.ToInt(out1, out2);
  EXPECT_EQ(out1, 0x0cc175b9 ^ 0x7FFFFFFF);
  EXPECT_EQ(out2, 0x31c399e2 ^ 0x69772661);

  int e1 = 0, e2 = 0;
  // The overload with int outputs returns the same text and the same pair of ints that ToInt gives
  // for that digest.
  EXPECT_EQ(QVLib::Entrypt::GenerateMD5("abc", 3, e1, e2), "900150983cd24fb0d6963f7d28e17f72");
  abc.ToInt(out1, out2);
  EXPECT_EQ(std::make_pair(e1, e2), std::make_pair(out1, out2));

  // The + operator XORs word by word: 1^3=2, 2^2=0, 3^1=2 and 4^0xFFFFFFFF=0xFFFFFFFB. So any
  // digest added to itself equals a default-constructed CMD5.
  EXPECT_EQ(CMD5(1, 2, 3, 4) + CMD5(3, 2, 1, 0xFFFFFFFF), CMD5(2, 0, 2, 0xFFFFFFFB));
  EXPECT_EQ(abc + abc, CMD5());
  EXPECT_FALSE(abc == low);
}

TEST(Entrypt, ScramblesWithBothKeysAndDecryptRestores) {
  // Known outputs pin the rotation directions and key order.
  std::string sixteen = "0123456789abcdef";
  QVLib::Entrypt::Encrypt(sixteen.data(), sixteen.size(), 0);
  EXPECT_EQ(Hex(sixteen), "14354c0d6b11423a1d682559207a6913");
  std::string one = "A";
  QVLib::Entrypt::Encrypt(one.data(), 1, 0);
  EXPECT_EQ(Hex(one), "56");

  // Encrypting with key 1 and decrypting with key 2 still restores the text. The round trip
  // therefore does not depend on the two key arguments matching.
  std::string same = "unchanged";
  QVLib::Entrypt::Encrypt(same.data(), same.size(), 1);
  QVLib::Entrypt::Decrypt(same.data(), same.size(), 2);
  EXPECT_EQ(same, "unchanged");

  // A fixed seed keeps the random lengths and bytes the same on every run. Every length must
  // change the data when encrypted and must decrypt back exactly.
  std::mt19937 rng(7);
  std::vector<size_t> lengths = {1, 2, 13, 23, 70, 71, 72, 132, 133, 134, 142, 213, 266, 399, 71 * 133, 4096};
  for (int i = 0; i < 20; ++i) lengths.push_back(1 + rng() % 3000);
  for (size_t n : lengths) {
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    std::string work = data;
    QVLib::Entrypt::Encrypt(work.data(), n, 0);
    EXPECT_NE(work, data) << n;
    QVLib::Entrypt::Decrypt(work.data(), n, 0);
    EXPECT_EQ(work, data) << n;
  }
}

TEST(Sig, SignsFilesChunkByChunk) {
  std::string path = TempFile("sig.bin");
  std::string content(100000, '\0');  // spans several 8192-byte chunks
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);

  CMD5 md5;
  md5.GenerateMD5(content.data(), content.size());
  std::string hex = md5.ToString();
  // Reads the i-th 8-digit hex group of the digest as an unsigned value.
  auto word = [&](int i) { return static_cast<unsigned>(std::stoul(hex.substr(8 * i, 8), nullptr, 16)); };
  unsigned out1 = 0, out2 = 0;
  ASSERT_TRUE(QVLib::Sig::CalcSign(path.c_str(), out1, out2));
  // Unlike ToInt above, groups above 0x7FFFFFFF are kept whole here.
  EXPECT_EQ(out1, word(0) ^ word(1));  // full unsigned values, no saturation
  EXPECT_EQ(out2, word(2) ^ word(3));

  // On a missing file, CalcSign returns false, writes "path: reason" to stderr and leaves both
  // outputs as they were, so 11 and 22 survive.
  unsigned keep1 = 11, keep2 = 22;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(QVLib::Sig::CalcSign((path + ".missing").c_str(), keep1, keep2));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind(path + ".missing: ", 0), 0u) << err;
  EXPECT_EQ(std::make_pair(keep1, keep2), std::make_pair(11u, 22u));
  std::remove(path.c_str());
}

}  // namespace
