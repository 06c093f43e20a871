// Datagram encoders and parsers, TEA, and reassembly of reliable messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cloud/p2p/chunk_assembler.h"
#include "cloud/p2p/peer_messages.h"
#include "cloud/p2p/server_messages.h"
#include "cloud/p2p/tea.h"
#include "cloud/p2p/wire.h"

namespace {

using namespace p2p;

// Writes each byte as two lowercase hex digits, high nibble first, so the bytes 0x12 and 0xAB
// become "12ab". This is the form in which the simulator's golden encodings are compared.
std::string hex(const uint8_t* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// The simulator's own encodings of the same messages ({"name": "hex", ...}).
std::map<std::string, std::string> python_golden() {
  // Runs the simulator script and reads all of its output. It then pairs successive quoted
  // strings, the first as a key and the second as its value. A repeated key overwrites the earlier
  // one. The scan stops when a closing quote is missing. If the pipe cannot be opened, the map
  // comes back empty, and the encoding test asserts against that.
  std::map<std::string, std::string> out;
  // ZR_SOURCE_DIR must expand to a string literal, because it is joined to the neighbouring
  // literals at compile time.
  const std::string command = "/usr/bin/python3 " ZR_SOURCE_DIR "/tools/p2psim/p2pwire.py --golden";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  // `at` always points just past the last value read, so each loop pass consumes one key and one
  // value, that is, four quotes.
  size_t at = 0;
  while ((at = text.find('"', at)) != std::string::npos) {
    const size_t key_end = text.find('"', at + 1);
    const size_t value_start = text.find('"', key_end + 1);
    const size_t value_end = text.find('"', value_start + 1);
    if (key_end == std::string::npos || value_end == std::string::npos) break;
    out[text.substr(at + 1, key_end - at - 1)] = text.substr(value_start + 1, value_end - value_start - 1);
    at = value_end + 1;
  }
  return out;
}

TEST(P2pTea, PublishedVectorAndRoundTrips) {
  // Wheeler and Needham's TEA, key and block all zero.
  uint8_t block[8] = {};
  // The block is encrypted and then decrypted with the same key. Getting back all zeros checks
  // that decryption inverts encryption.
  const uint8_t key[16] = {};
  tea_encrypt_block(block, key);
  EXPECT_EQ(get_u32(block), 0x41ea3a0au);
  EXPECT_EQ(get_u32(block + 4), 0x94baa940u);
  tea_decrypt_block(block, key);
  EXPECT_EQ(hex(block, 8), "0000000000000000");

  // Body mode pads to whole blocks; whole-block mode leaves the tail plain.
  uint8_t data[40];
  // Bytes 0 to 15 of each buffer serve as the key in the calls below. They lie before the
  // processed range, so they stay plain and decryption can use the same key.
  for (int i = 0; i < 40; ++i) data[i] = static_cast<uint8_t>(i * 7);
  uint8_t body[40], whole[40];
  std::memcpy(body, data, sizeof data);
  std::memcpy(whole, data, sizeof data);
  // The length 13 is handled in two ways. Body mode rounds it up to two blocks and changes bytes
  // 16 to 31. Whole-block mode takes 13 / 8 = 1 block, changes bytes 16 to 23 and leaves bytes 24
  // to 28 as they were.
  tea_encrypt_body(body + 16, 13, body);  // 16 bytes processed
  tea_encrypt_whole(whole + 16, 13, whole);  // 8 bytes processed
  // Body mode reached into bytes 24 to 31, past the 13 requested bytes, because it pads to whole
  // blocks.
  EXPECT_NE(std::memcmp(body + 24, data + 24, 8), 0);
  EXPECT_EQ(std::memcmp(whole + 24, data + 24, 5), 0);
  EXPECT_NE(std::memcmp(whole + 16, data + 16, 8), 0);
  tea_decrypt_body(body + 16, 13, body);
  tea_decrypt_whole(whole + 16, 13, whole);
  // Comparing all 40 bytes shows that each mode's decryption undoes exactly the bytes its
  // encryption touched and nothing else.
  EXPECT_EQ(std::memcmp(body, data, sizeof data), 0);
  EXPECT_EQ(std::memcmp(whole, data, sizeof data), 0);
}

// Each encoder's bytes are compared with the simulator's encoding of the same fields. A key the
// script did not print makes `at` throw, and that fails the test.
TEST(P2pWire, EncodingsMatchTheSimulators) {
  const auto golden = python_golden();
  ASSERT_FALSE(golden.empty()) << "tools/p2psim/p2pwire.py --golden gave nothing";

  uint8_t zero[8] = {};
  const uint8_t key[16] = {};
  tea_encrypt_block(zero, key);
  EXPECT_EQ(hex(zero, 8), golden.at("tea_zero"));

  Connect c{};
  c.session = 0x01020304;
  copy_text(c.sender_id, sizeof c.sender_id, "client-id");
  copy_text(c.target_id, sizeof c.target_id, "CAM0001");
  copy_text(c.public_address, sizeof c.public_address, "203.0.113.7");
  c.public_port = 40000;
  c.local_port = 1234;
  copy_text(c.local_addresses, sizeof c.local_addresses, "10.1.0.2,192.168.7.9");
  c.answer_to = 77;
  copy_text(c.relay_address, sizeof c.relay_address, "198.51.100.4");
  c.relay_port = 9100;
  c.time = 1700000000;
  c.version = 35;
  c.nat_type = 4;
  copy_text(c.public_addresses, sizeof c.public_addresses, "203.0.113.7,");
  uint8_t connect[kConnectSize];
  // The encoder returns the full datagram size. It is the same 464 bytes that parse_connect needs
  // as its minimum below.
  ASSERT_EQ(encode_connect(connect, c), 464u);
  EXPECT_EQ(hex(connect, sizeof connect), golden.at("connect"));
  Connect back{};
  // The parsed-back fields are those that follow the addresses in the layout, so their offsets are
  // checked as well.
  ASSERT_TRUE(parse_connect(connect, sizeof connect, &back));
  EXPECT_EQ(back.answer_to, 77u);
  EXPECT_STREQ(back.relay_address, "198.51.100.4");
  EXPECT_EQ(back.relay_port, 9100);
  EXPECT_EQ(back.nat_type, 4u);

  Punch p{};
  p.session = 4660;
  copy_text(p.id, sizeof p.id, "client-id");
  p.count = 3;
  uint8_t punch[kPunchSize];
  encode_punch(punch, kPunch, p);
  EXPECT_EQ(hex(punch, sizeof punch), golden.at("punch"));

  // A 2635-byte message's third chunk (35 bytes), encrypted with send count 0
  // in the key, then sent for the fifth time.
  uint8_t chunk[kChunkHeaderSize + 35];
  // A middle chunk carries 1300 bytes, so the third chunk of 2635 holds 2635 - 2 * 1300 = 35
  // bytes. The header is 20 bytes. Lines below fill 19 + 16 = 35 data bytes, and whole-block
  // encryption covers only 32 of them, leaving the last 3 plain.
  ChunkHeader h{};
  h.message = 0x1234;
  h.count = 3;
  h.index = 2;
  h.stream = 7;
  h.flag = 0xFF01;
  h.ack_wanted = 1;
  h.encrypted = 1;
  h.length = 2635;
  encode_chunk_header(chunk, h);
  for (int i = 0; i < 19; ++i) chunk[20 + i] = static_cast<uint8_t>(i + 1);
  std::memcpy(chunk + 39, "0123456789abcdef", 16);
  tea_encrypt_whole(chunk + kChunkHeaderSize, 35, chunk);
  // The send count is written after encryption, so the key was made with 0 in that byte. A
  // receiver has to put 0 back there before it decrypts.
  chunk[kChunkSendCountAt] = 5;
  EXPECT_EQ(hex(chunk, sizeof chunk), golden.at("chunk_encrypted"));

  // The fields are set positionally, in declaration order.
  ChunkBitmap b{0xBEEF, 8, 9, 0xA5};
  uint8_t bitmap[kChunkBitmapSize];
  encode_chunk_bitmap(bitmap, b);
  EXPECT_EQ(hex(bitmap, sizeof bitmap), golden.at("bitmap"));

  uint8_t keepalive[160];
  // Only the n bytes the encoder reports as written are compared, and n is checked first.
  const size_t n = encode_keepalive(keepalive, sizeof keepalive, 1700000000, 5, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(n, 20u + 40u);
  EXPECT_EQ(hex(keepalive, n), golden.at("keepalive"));
}

// Every parser gets the same zeroed datagram with a connect header. At the exact size each one
// accepts it, so only length decides here. The lambdas capture nothing, which lets them convert to
// the plain function pointer in Case.
TEST(P2pWire, ParsersRefuseShortDatagrams) {
  uint8_t big[600] = {};
  put_header(big, kConnect);
  struct Case {
    const char* name;
    size_t needed;
    bool (*parse)(const uint8_t*, size_t);
  };
  const Case cases[] = {
      {"1001", 32, [](const uint8_t* d, size_t n) { PingAnswer a; return parse_ping_answer(d, n, &a); }},
      {"1003", 8, [](const uint8_t* d, size_t n) { uint32_t v; return parse_keepalive_answer(d, n, &v); }},
      {"1004", 464, [](const uint8_t* d, size_t n) { Connect c; return parse_connect(d, n, &c); }},
      {"1005", 12, [](const uint8_t* d, size_t n) { SessionState s; return parse_session_state(d, n, &s); }},
      {"1011", 148, [](const uint8_t* d, size_t n) { QueryAnswer q; return parse_query_answer(d, n, &q); }},
      {"1013", 48, [](const uint8_t* d, size_t n) { LoginAnswer a; return parse_login_answer(d, n, &a); }},
      {"1015", 40, [](const uint8_t* d, size_t n) { CheckedAnswer a; return parse_checked_answer(d, n, &a); }},
      {"2000", 112, [](const uint8_t* d, size_t n) { Punch p; return parse_punch(d, n, &p); }},
      {"2005", 20, [](const uint8_t* d, size_t n) { ChunkHeader h; return parse_chunk_header(d, n, &h); }},
      {"2006", 10, [](const uint8_t* d, size_t n) { ChunkBitmap b; return parse_chunk_bitmap(d, n, &b); }},
      {"3001", 212, [](const uint8_t* d, size_t n) { RelayProbe r; return parse_relay_probe(d, n, &r); }},
  };
  for (const Case& c : cases) {
    // One byte short must fail and the exact size must pass, which pins `needed` as each message's
    // minimum length.
    EXPECT_FALSE(c.parse(big, c.needed - 1)) << c.name;
    EXPECT_TRUE(c.parse(big, c.needed)) << c.name;
  }
  // The encoders fill a header at bytes 0 to 3 and the first word at 4, so three bytes cannot hold
  // a command.
  EXPECT_EQ(datagram_command(big, 3), -1);
  // Changing the first byte makes datagram_command refuse the datagram even when the length is
  // ample.
  big[0] = 0x13;
  EXPECT_EQ(datagram_command(big, 100), -1);
}

TEST(P2pWire, TextsAreBoundedAndTerminated) {
  // Fields without a NUL read as their size less one.
  uint8_t datagram[kConnectSize];
  // Filling everything with 'A' leaves no NUL in any text field. Each field then reads as its size
  // less one: 99 for sender_id and 15 for public_address.
  std::memset(datagram, 'A', sizeof datagram);
  put_header(datagram, kConnect);
  Connect c{};
  ASSERT_TRUE(parse_connect(datagram, sizeof datagram, &c));
  EXPECT_EQ(std::strlen(c.sender_id), 99u);
  EXPECT_EQ(std::strlen(c.public_address), 15u);

  // 1007 copies no more than arrived, at most 99 characters.
  uint8_t set_id[8] = {0x12, 0x20, 0xEF, 0x03, 'a', 'b', 'c', 'd'};
  // The datagram carries four text bytes after its 4-byte header and no terminator. The parsed id
  // still ends after "abcd".
  char id[kIdField];
  ASSERT_TRUE(parse_set_id(set_id, sizeof set_id, id));
  EXPECT_STREQ(id, "abcd");

  // A query answer's info length must lie within the datagram.
  uint8_t answer[kQueryAnswerHead + 4] = {};
  // The info length word sits at 144. The 148-byte head is followed here by 4 bytes, so a declared
  // 5 overruns the datagram and 4 just fits.
  put_header(answer, kQueryAnswer);
  put_u32(answer + 144, 5);
  QueryAnswer q{};
  EXPECT_FALSE(parse_query_answer(answer, sizeof answer, &q));
  put_u32(answer + 144, 4);
  EXPECT_TRUE(parse_query_answer(answer, sizeof answer, &q));
}

TEST(P2pWire, AddressAndPortTexts) {
  struct Case {
    const char* text;
    size_t field;
    bool ok;
    const char* address;
    unsigned port;
  };
  const Case cases[] = {
      {"127.0.0.2:8000", 16, true, "127.0.0.2", 8000},
      {"10.0.0.1,10.0.0.2:9000", 36, true, "10.0.0.1,10.0.0.2", 9000},
      {"10.0.0.1,10.0.0.2:9000", 16, false, "", 0},  // longer than the field: the colon is not reached
      {"host.example:80", 16, false, "", 0},
      {"1.2.3.4", 16, false, "", 0},
      {"1.2.3.4:70000", 16, false, "", 0},
  };
  for (const Case& c : cases) {
    // The 36-byte buffer is large enough for the widest field in the table.
    char address[36] = "";
    unsigned port = 0;
    EXPECT_EQ(parse_address_port(c.text, address, c.field, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_STREQ(address, c.address) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

TEST(P2pWire, ListBodyIsDecryptedOnlyWithinWhatArrived) {
  // The head is 20 bytes and holds the length at 16. The 30 body bytes pad to 32 in body mode,
  // which gives the 52-byte datagram.
  const char body[] = "127.0.0.2:8000\n127.0.0.3:8000\n";  // 30 bytes
  uint8_t datagram[20 + 32] = {};
  put_header(datagram, kList);
  put_u32(datagram + 4, 0x11111111);
  put_u32(datagram + 16, 30);
  std::memcpy(datagram + 20, body, 30);
  tea_encrypt_body(datagram + 20, 30, datagram);
  const char* text = nullptr;
  size_t length = 0;
  uint8_t copy[sizeof datagram];
  // Each parse reads from a fresh copy, so it always starts from the encrypted bytes.
  std::memcpy(copy, datagram, sizeof copy);
  ASSERT_TRUE(parse_list(copy, sizeof copy, &text, &length));
  EXPECT_EQ(std::string(text, length), body);

  // A declared length beyond the datagram: only whole blocks that arrived.
  std::memcpy(copy, datagram, sizeof copy);
  // Only 17 bytes follow the head, so 17 / 8 = 2 whole blocks arrived. That gives 16 decrypted
  // bytes, even though 5000 was declared.
  put_u32(copy + 16, 5000);
  ASSERT_TRUE(parse_list(copy, 20 + 17, &text, &length));
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(std::string(text, length), std::string(body, 16));
}

// A server answer: three words, then a text field encrypted with the
// datagram's first 16 bytes as the key.
template <size_t N>
void make_protected(uint8_t (&out)[N], uint16_t command, uint32_t a, uint32_t b, uint32_t c, const char* text) {
  // The buffer is zeroed first, so the text field's padding is defined. The three words at 4, 8
  // and 12 become part of the key that encrypts everything from byte 16.
  std::memset(out, 0, N);
  put_header(out, command);
  put_u32(out + 4, a);
  put_u32(out + 8, b);
  put_u32(out + 12, c);
  put_text(out + 16, N - 16, text);
  tea_encrypt_body(out + 16, N - 16, out);
}

TEST(P2pWire, ServerAnswersWithChecks) {
  // 1015: the encrypted decimal text must equal the check value.
  uint8_t answer[kCheckedAnswerSize];
  // The third word, 4242, and the encrypted text "4242" agree, so the check passes.
  make_protected(answer, kRegisterAnswer, 1, 600, 4242, "4242");
  CheckedAnswer a{};
  ASSERT_TRUE(parse_checked_answer(answer, sizeof answer, &a));
  EXPECT_TRUE(a.matches);
  EXPECT_EQ(a.interval, 600u);
  // Bytes 12 to 15 lie inside the key, so decrypting with the changed word yields text that no
  // longer reads as the decimal of 4243.
  put_u32(answer + 12, 4243);  // the key changes with the words, so nothing matches
  ASSERT_TRUE(parse_checked_answer(answer, sizeof answer, &a));
  EXPECT_FALSE(a.matches);

  // 1012 and 1013 carry the access key encrypted with the datagram's first words.
  uint8_t login[160];
  // The id "id1" and its NUL start at 48, so 48 + 4 = 52 bytes in all.
  const size_t n = encode_login(login, sizeof login, 100, 7, 9, "secret-key", "id1");
  ASSERT_EQ(n, 52u);
  EXPECT_STREQ(reinterpret_cast<const char*>(login + 48), "id1");
  uint8_t reply[kLoginAnswerSize];
  // The login answer's text field carries the access key. It is read back only after decryption
  // under the answer's own first 16 bytes.
  make_protected(reply, kLoginAnswer, 1, 20, 100, "secret-key");
  LoginAnswer l{};
  ASSERT_TRUE(parse_login_answer(reply, sizeof reply, &l));
  EXPECT_STREQ(l.key, "secret-key");

  // 1014 as the protocol has it: id at 36, then 24 bytes from 16 encrypted.
  uint8_t reg[160];
  // The result is 45 = 36 + 8 id characters + NUL. The 24 bytes from 16, which hold the decimal
  // text of the second argument, are encrypted with the first 16 bytes as key.
  const size_t r = encode_register(reg, sizeof reg, 100, 777, "abcdefgh");
  ASSERT_EQ(r, 45u);
  tea_decrypt_body(reg + 16, 24, reg);
  EXPECT_STREQ(reinterpret_cast<const char*>(reg + 16), "777");
  EXPECT_STREQ(reinterpret_cast<const char*>(reg + 36), "abcdefgh");
}

// Chunks carry 1300 bytes each, with at most 8 of them, so a message is at most 10400 bytes. Index
// `count` is the poll, which is a bare 20-byte header. For example, 2635 gives a last chunk of
// 2635 - 2600 = 35 bytes, so its datagram is 55.
TEST(P2pChunks, ValidityTable) {
  struct Case {
    uint8_t count, index;
    uint32_t length;
    size_t datagram;
    bool valid;
  };
  const Case cases[] = {
      {1, 0, 1300, 1320, true},    // one full chunk
      {2, 1, 2600, 1320, true},    // last chunk carries 1300
      {8, 7, 10400, 1320, true},
      {8, 8, 10400, 20, true},     // poll
      {3, 2, 2635, 55, true},
      {3, 2, 2635, 1320, false},   // wrong size for the last chunk
      {3, 0, 2635, 55, false},     // a middle chunk must be full
      {8, 8, 10400, 21, false},    // a poll has no data
      {9, 0, 10400, 1320, false},  // too many chunks
      {0, 0, 0, 20, false},
      {2, 3, 2600, 20, false},     // index beyond the poll
      {8, 0, 10401, 1320, false},  // longer than any message
      {2, 0, 1300, 1320, false},   // count disagrees with length
  };
  for (const Case& c : cases) {
    ChunkHeader h{};
    h.count = c.count;
    h.index = c.index;
    h.length = c.length;
    EXPECT_EQ(chunk_is_valid(h, c.datagram), c.valid)
        << int(c.count) << "/" << int(c.index) << " len " << c.length << " dgram " << c.datagram;
  }
}

// Builds the chunks of a message as a sender would.
std::vector<std::vector<uint8_t>> make_chunks(uint16_t message, const std::vector<uint8_t>& data, bool ack,
                                              bool encrypt) {
  // The result holds `count` data chunks followed by the poll at index `count`. Chunk i's data
  // starts at i * kChunkData.
  std::vector<std::vector<uint8_t>> out;
  const uint8_t count = chunk_count_for(data.size());
  ChunkHeader h{};
  h.message = message;
  h.count = count;
  h.stream = 3;
  h.ack_wanted = ack;
  h.encrypted = encrypt;
  h.length = static_cast<uint32_t>(data.size());
  // The index runs up to and including `count`, to produce the poll. Since count is at most 8, the
  // uint8_t loop counter cannot wrap.
  for (uint8_t i = 0; i <= count; ++i) {
    h.index = i;
    const size_t size = i < count ? chunk_data_size(h.length, count, i) : 0;
    std::vector<uint8_t> d(kChunkHeaderSize + size);
    encode_chunk_header(d.data(), h);
    if (size) std::memcpy(d.data() + kChunkHeaderSize, data.data() + i * kChunkData, size);
    if (encrypt && size) tea_encrypt_whole(d.data() + kChunkHeaderSize, size, d.data());
    // This happens after encryption, as in transit, so the receiver must restore 0 there to
    // rebuild the key.
    d[kChunkSendCountAt] = 1;  // changed in transit: the key had 0 there
    out.push_back(d);
  }
  return out;
}

TEST(P2pChunks, AssemblerCollectsDecryptsAndIgnoresOldMessages) {
  std::vector<uint8_t> data(2635);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  auto chunks = make_chunks(10, data, true, true);
  // chunk_count_for(2635) is 3: two full chunks and one of 35 bytes, plus the poll.
  ASSERT_EQ(chunks.size(), 4u);  // three data chunks and the poll
  auto a = std::make_unique<ChunkAssembler>();
  EXPECT_EQ(a->on_chunk(chunks[0].data(), chunks[0].size()), ChunkAssembler::Result::kStored);
  EXPECT_EQ(a->on_chunk(chunks[2].data(), chunks[2].size()), ChunkAssembler::Result::kStored);
  // A poll is answered with kPoll and stores nothing, and the message stays incomplete.
  EXPECT_EQ(a->on_chunk(chunks[3].data(), chunks[3].size()), ChunkAssembler::Result::kPoll);
  EXPECT_FALSE(a->complete());
  // The bitmap is read most significant bit first. Chunk 0 gives 0x80 and chunk 2 gives 0x20,
  // which together make 0xA0.
  EXPECT_EQ(a->bitmap(), 0xA0);  // chunks 0 and 2
  EXPECT_EQ(a->on_chunk(chunks[1].data(), chunks[1].size()), ChunkAssembler::Result::kStored);
  EXPECT_TRUE(a->complete());
  EXPECT_EQ(std::memcmp(a->data(), data.data(), data.size()), 0);

  // A chunk of an older message number (also across the wrap) changes nothing.
  auto old = make_chunks(9, std::vector<uint8_t>(10, 1), false, false);
  // Message 9 is older than the held 10, so it is ignored and the held message number stays 10.
  EXPECT_EQ(a->on_chunk(old[0].data(), old[0].size()), ChunkAssembler::Result::kIgnored);
  EXPECT_EQ(a->message(), 10);
  // After reset, a one-chunk message completes on its first chunk. Message 0 counts as newer than
  // 0xFFFF across the wrap, so 0xFFFF arriving afterwards is old.
  a->reset();
  auto high = make_chunks(0xFFFF, std::vector<uint8_t>(10, 2), false, false);
  EXPECT_EQ(a->on_chunk(high[0].data(), high[0].size()), ChunkAssembler::Result::kComplete);
  auto wrapped = make_chunks(0, std::vector<uint8_t>(10, 3), false, false);
  EXPECT_EQ(a->on_chunk(wrapped[0].data(), wrapped[0].size()), ChunkAssembler::Result::kComplete);
  EXPECT_EQ(a->on_chunk(high[0].data(), high[0].size()), ChunkAssembler::Result::kIgnored);

  // A chunk disagreeing with the message held is ignored.
  auto other = make_chunks(0, std::vector<uint8_t>(1400, 4), false, false);
  // This has the same number as the held message 0, but 1400 bytes needs two chunks while the held
  // message had 10 bytes, so the header disagrees.
  EXPECT_EQ(a->on_chunk(other[0].data(), other[0].size()), ChunkAssembler::Result::kIgnored);
}

}  // namespace
