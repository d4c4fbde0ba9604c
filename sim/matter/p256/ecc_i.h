// The P-256 library's insides: RAII holders for mbed TLS's numbers, points
// and the curve, conversions from and to the library's formats, and the one
// random source.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mbedtls/bignum.h"
#include "mbedtls/ecp.h"
#include "tinycrypt/ecc.h"

namespace uecc {

class Mpi {
  public:
    Mpi() { mbedtls_mpi_init(&value_); }
    ~Mpi() { mbedtls_mpi_free(&value_); }  // zeroes the limbs
    Mpi(const Mpi&) = delete;
    Mpi& operator=(const Mpi&) = delete;
    mbedtls_mpi* operator&() { return &value_; }
    const mbedtls_mpi* operator&() const { return &value_; }

  private:
    mbedtls_mpi value_;
};

class Point {
  public:
    Point() { mbedtls_ecp_point_init(&value_); }
    ~Point() { mbedtls_ecp_point_free(&value_); }
    Point(const Point&) = delete;
    Point& operator=(const Point&) = delete;
    mbedtls_ecp_point* operator&() { return &value_; }
    mbedtls_ecp_point* operator->() { return &value_; }

  private:
    mbedtls_ecp_point value_;
};

// The curve, loaded per call: no shared state between callers' threads.
class Curve {
  public:
    Curve() {
        mbedtls_ecp_group_init(&group_);
        loaded_ = mbedtls_ecp_group_load(&group_, MBEDTLS_ECP_DP_SECP256R1) == 0;
    }
    ~Curve() { mbedtls_ecp_group_free(&group_); }
    Curve(const Curve&) = delete;
    Curve& operator=(const Curve&) = delete;
    bool loaded() const { return loaded_; }
    mbedtls_ecp_group* operator&() { return &group_; }
    mbedtls_ecp_group* operator->() { return &group_; }

  private:
    mbedtls_ecp_group group_;
    bool loaded_;
};

// Native words (least significant first) to and from a number; 0 on success.
int native_to_mpi(mbedtls_mpi* out, const uECC_word_t* native, size_t words);
int mpi_to_native(uECC_word_t* native, size_t words, const mbedtls_mpi* in);

// A native point (X then Y) to and from an mbed TLS point; the point at
// infinity has no native form.
int native_to_point(const mbedtls_ecp_group* group, mbedtls_ecp_point* out,
                    const uECC_word_t* native);
int point_to_native(const mbedtls_ecp_group* group, uECC_word_t* native,
                    const mbedtls_ecp_point* in);

// Big-endian X‖Y (64 bytes) to a point, and a point's X to 32 bytes.
int bytes_to_point(const mbedtls_ecp_group* group, mbedtls_ecp_point* out, const uint8_t* bytes);
int point_x_to_bytes(const mbedtls_ecp_group* group, uint8_t* x, const mbedtls_ecp_point* in);

// mbed TLS's view of the function uECC_set_rng was given; fails without one.
int random_source(void* unused, unsigned char* out, size_t length);

// A fatal stop for a call without a result to report one in (the heap ran out).
void must(int mbedtls_result);

}  // namespace uecc
