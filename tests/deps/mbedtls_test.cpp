#include <gtest/gtest.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

TEST(DepsMbedtls, Sha256MatchesTheStandardsVector) {
    // FIPS 180-2, appendix B.1: SHA-256("abc").
    const std::array<uint8_t, 32> expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                              0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                              0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    std::array<uint8_t, 32> digest{};
    ASSERT_EQ(mbedtls_sha256_ret(reinterpret_cast<const unsigned char *>("abc"), 3, digest.data(), 0), 0);
    EXPECT_EQ(digest, expected);
}

// The system's entropy source feeds the random generator that key generation
// and every secured channel draw from; two draws must differ.
TEST(DepsMbedtls, RandomGeneratorSeedsFromTheSystem) {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    ASSERT_EQ(mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0), 0);
    std::array<uint8_t, 32> a{}, b{};
    ASSERT_EQ(mbedtls_ctr_drbg_random(&drbg, a.data(), a.size()), 0);
    ASSERT_EQ(mbedtls_ctr_drbg_random(&drbg, b.data(), b.size()), 0);
    EXPECT_NE(a, b);

    // An RSA key signs, and the signature verifies, as a secured OPC UA
    // channel's handshake does.
    mbedtls_pk_context key;
    mbedtls_pk_init(&key);
    ASSERT_EQ(mbedtls_pk_setup(&key, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)), 0);
    ASSERT_EQ(mbedtls_rsa_gen_key(mbedtls_pk_rsa(key), mbedtls_ctr_drbg_random, &drbg, 1024, 65537), 0);
    std::array<uint8_t, 32> hash{};
    ASSERT_EQ(mbedtls_sha256_ret(a.data(), a.size(), hash.data(), 0), 0);
    std::array<uint8_t, MBEDTLS_PK_SIGNATURE_MAX_SIZE> sig{};
    size_t sig_len = 0;
    ASSERT_EQ(mbedtls_pk_sign(&key, MBEDTLS_MD_SHA256, hash.data(), hash.size(), sig.data(), &sig_len,
                              mbedtls_ctr_drbg_random, &drbg),
              0);
    EXPECT_EQ(mbedtls_pk_verify(&key, MBEDTLS_MD_SHA256, hash.data(), hash.size(), sig.data(), sig_len), 0);
    hash[0] ^= 1;
    EXPECT_NE(mbedtls_pk_verify(&key, MBEDTLS_MD_SHA256, hash.data(), hash.size(), sig.data(), sig_len), 0);

    mbedtls_pk_free(&key);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
}

}  // namespace
