// The signatures the rows of signed programs are made of: the publisher's, valid, and changed in
// one way each (its trust answers, a forged digest, its hash, its chain's status, its usages, a
// second entry after it), for the whole runs' rows and the caller library's check alike.
#ifndef UPDATER_TESTS_SIGNATURE_ROWS_H
#define UPDATER_TESTS_SIGNATURE_ROWS_H

#include <stdint.h>

#include <string>

#include "model_platform.h"

const std::string kPublisher = "CN=The Publisher, O=Example";
const std::string kOtherPublisher = "CN=Somebody Else, O=Example";

// What a chain's status may carry without making it unfit.
const uint32_t kRevocationStatusUnknown = 0x40u;  // CERT_TRUST_REVOCATION_STATUS_UNKNOWN
const uint32_t kIsOfflineRevocation = 0x1000000u; // CERT_TRUST_IS_OFFLINE_REVOCATION

// A valid signature of subject's, with what WinVerifyTrust and the Authenticode policy answer.
inline ModelSignature SignedBy(const std::string& subject, uint32_t trust = 0,
                               uint32_t policyError = 0) {
    ModelSignature signature = ModelSignedBy(subject);
    signature.trust = trust;
    signature.policyError = policyError;
    return signature;
}

inline ModelSignature Forged() {
    ModelSignature signature = ModelSignedBy(kPublisher);
    signature.forged = true;
    return signature;
}

inline ModelSignature HashedWith(uint32_t algId) {
    ModelSignature signature = ModelSignedBy(kPublisher);
    signature.algId = algId;
    return signature;
}

// The publisher's signature with its chain's error status, its certificate's usages, or a
// second entry after it.
inline ModelSignature WithChain(uint32_t chainStatus) {
    ModelSignature signature = ModelSignedBy(kPublisher);
    signature.chainStatus = chainStatus;
    return signature;
}

inline ModelSignature WithUsages(bool hasUsage, const std::string& usages) {
    ModelSignature signature = ModelSignedBy(kPublisher);
    signature.hasUsage = hasUsage;
    signature.usages = usages;
    return signature;
}

inline ModelSignature WithSecondEntry() {
    ModelSignature signature = ModelSignedBy(kPublisher);
    signature.secondEntry = true;
    return signature;
}

#endif
