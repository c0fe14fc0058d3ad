"""What verify checks, and what an image's signature proves: the signed digest is the image's
own, the signer's signature over it holds, and (against a CA file, through osslsigncode) the
certificate chain holds.

Every check ends in one of three states: it held, it failed (a problem), or it could not be
made (also a problem, with the reason). Nothing that was not checked counts as verified.
"""

import collections
import datetime
import hashlib
import os
import subprocess

from . import authenticode, pkcs7, public_keys
from .errors import ToolError
from .pe_image import PIECE_BYTES
from .programs import OSSLSIGNCODE, find_program

CHAIN_NOT_CHECKED = "the certificate chain was not checked"
CODE_SIGNING = "1.3.6.1.5.5.7.3.3"
ANY_EXTENDED_KEY_USAGE = "2.5.29.37.0"
EXTENDED_KEY_USAGE_NAMES = {
    "1.3.6.1.5.5.7.3.1": "serverAuth", "1.3.6.1.5.5.7.3.2": "clientAuth",
    CODE_SIGNING: "codeSigning", "1.3.6.1.5.5.7.3.4": "emailProtection",
    "1.3.6.1.5.5.7.3.8": "timeStamping", "1.3.6.1.5.5.7.3.9": "OCSPSigning",
    ANY_EXTENDED_KEY_USAGE: "anyExtendedKeyUsage"}
# The smallest RSA key Windows takes for code signing.
SMALLEST_RSA_SIGNING_BITS = 2048


def iso_time(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ") if moment else None


def signature_facts(image, problems):
    """The signature part of the inspect record; what does not hold, or could not be checked,
    goes to `problems`."""
    table = authenticode.certificate_table(image)
    facts = {"present": table is not None, "digest_algorithm": None, "signer_subject": None,
             "signer_key": None, "signer_validity": None, "signing_time": None,
             "signed_digest_matches": None, "signer_signature_valid": None,
             "certificate_table": None, "bytes_after_certificate_table": 0,
             "signer_sha1": None, "signer_sha256": None, "signer_key_usage": None,
             "signer_extended_key_usage": None, "signer_certificate_for_code_signing": None}
    if table is None:
        return facts
    signature = pkcs7.read_signature(image.path, table.signed_data)
    facts["certificate_table"] = {"offset": table.offset, "size": table.size}
    facts["bytes_after_certificate_table"] = image.size - table.end
    facts["digest_algorithm"] = signature.digest_algorithm
    if facts["bytes_after_certificate_table"]:
        problems.append("%d bytes follow the certificate table; the signature does not cover "
                        "them" % facts["bytes_after_certificate_table"])
    if signature.digest_algorithm not in public_keys.DIGEST_INFO_PREFIXES:
        problems.append("the image's digest was not checked: the signature's digest algorithm "
                        "%s is not one this tool computes" % signature.digest_algorithm)
    else:
        matches = signature.signed_digest == authenticode.image_digest(
            image, signature.digest_algorithm)
        facts["signed_digest_matches"] = matches
        if not matches:
            problems.append("the image's digest is not the signed one: the image was changed "
                            "after it was signed")
    signer = signature.signer
    if signer is None:
        problems.append("the signer's signature was not checked: the signature carries no "
                        "certificate of its signer")
        return facts
    facts["signer_subject"] = signer.subject
    facts["signer_key"] = public_keys.key_description(signer.public_key)
    facts["signer_validity"] = {"not_before": iso_time(signer.not_before),
                                "not_after": iso_time(signer.not_after)}
    facts["signing_time"] = iso_time(signer.signing_time)
    facts["signer_sha1"] = hashlib.sha1(signer.certificate).hexdigest()
    facts["signer_sha256"] = hashlib.sha256(signer.certificate).hexdigest()
    facts["signer_key_usage"] = signer.key_usage
    facts["signer_extended_key_usage"] = (
        None if signer.extended_key_usage is None else
        [EXTENDED_KEY_USAGE_NAMES.get(usage, usage) for usage in signer.extended_key_usage])
    unfit = certificate_problems(signer)
    facts["signer_certificate_for_code_signing"] = not unfit
    problems.extend(unfit)
    try:
        facts["signer_signature_valid"] = signer_signature_holds(signature)
    except public_keys.NotChecked as reason:
        problems.append("the signer's signature was not checked: %s" % reason)
        return facts
    if not facts["signer_signature_valid"]:
        problems.append("the signer's signature over the signed digest does not hold")
    return facts


def certificate_problems(signer, now=None):
    """What makes Windows refuse the signer's certificate for code signing: not valid at the
    signing time (the signed attribute; now when the signature names none), an extended key
    usage without code signing, a key usage without digitalSignature, an RSA key under 2048
    bits."""
    problems = []
    moment = signer.signing_time or now or datetime.datetime.now(datetime.timezone.utc)
    when = "at the signing time %s" % iso_time(moment) if signer.signing_time else "now"
    if moment < signer.not_before:
        problems.append("the signer's certificate was not yet valid %s (it is valid from %s)"
                        % (when, iso_time(signer.not_before)))
    elif moment > signer.not_after:
        problems.append("the signer's certificate had expired %s (it was valid until %s)"
                        % (when, iso_time(signer.not_after)))
    usages = signer.extended_key_usage
    if usages is not None and not {CODE_SIGNING, ANY_EXTENDED_KEY_USAGE} & set(usages):
        problems.append("the signer's certificate is not for code signing: its extended key "
                        "usage is %s, without codeSigning"
                        % (", ".join(EXTENDED_KEY_USAGE_NAMES.get(u, u) for u in usages)
                           or "empty"))
    if signer.key_usage is not None and "digitalSignature" not in signer.key_usage:
        problems.append("the signer's certificate's key usage (%s) lacks digitalSignature, "
                        "which Windows needs to take its signature"
                        % (", ".join(signer.key_usage) or "empty"))
    bits = public_keys.rsa_modulus_bits(signer.public_key)
    if bits is not None and bits < SMALLEST_RSA_SIGNING_BITS:
        problems.append("the signer's RSA key has %d bits; Windows takes code signatures of "
                        "RSA keys of %d bits or more" % (bits, SMALLEST_RSA_SIGNING_BITS))
    return problems


def signer_signature_holds(signature):
    """The signed attributes carry the digest of the signed content, and the signer's key
    signed the attributes. Raises NotChecked for what this tool cannot check."""
    signer = signature.signer
    if signer.attributes is None or signer.message_digest is None:
        return False  # Authenticode signs its content through the signed attributes
    if signer.digest_algorithm not in public_keys.DIGEST_INFO_PREFIXES:
        raise public_keys.NotChecked("the signer's digest algorithm %s is not one this tool "
                                     "checks" % signer.digest_algorithm)
    content_digest = hashlib.new(signer.digest_algorithm, signature.signed_content).digest()
    if signer.message_digest != content_digest:
        return False
    return public_keys.signature_holds(signer.public_key, signer.signature_algorithm,
                                       signer.digest_algorithm, signer.attributes,
                                       signer.signature)


class Verdict:
    """verify's findings: the problems, the checks that held (`checked`) and what was not
    checked, in order. A check that failed is one of the problems."""

    def __init__(self):
        self.problems = []
        self.checked = []
        self.not_checked = []
        self.signer = None  # the signer's subject, when the signature names one

    @classmethod
    def of_unreadable_image(cls, reason):
        """The verdict on an image that cannot be read as one (cut off, damaged)."""
        verdict = cls()
        verdict.problems.append("the image cannot be read (%s)" % reason)
        verdict.not_checked.append("everything else (the image cannot be read)")
        return verdict

    def summary(self):
        verdict = "verified" if not self.problems else "NOT verified (%d problem%s)" % (
            len(self.problems), "" if len(self.problems) == 1 else "s")
        signer = "; signer: %s" % self.signer if self.signer else ""
        return "%s%s; checked: %s; not checked: %s" % (
            verdict, signer, ", ".join(self.checked) or "nothing",
            ", ".join(self.not_checked) or "nothing")


# Who verify is to find as the signer: the subject as inspect shows it, and/or the
# certificate's SHA-1 (the thumbprint Windows shows) or SHA-256 fingerprint in hex.
ExpectedSigner = collections.namedtuple("ExpectedSigner", "subject fingerprint")


def fingerprint_digits(text):
    """The hex digits of a fingerprint as people write one (colons, spaces, either case)."""
    return "".join(character for character in text.lower() if character not in ": ")


def signer_problems(signature, expected):
    """The problems of a signer that is not the one `expected` (an ExpectedSigner)."""
    if signature["signer_subject"] is None:
        return ["the signer could not be compared with the one expected: the signature "
                "carries no certificate of its signer"]
    problems = []
    if expected.subject is not None and signature["signer_subject"] != expected.subject:
        problems.append("the signer is '%s', not the expected '%s'"
                        % (signature["signer_subject"], expected.subject))
    if expected.fingerprint is not None:
        wanted = fingerprint_digits(expected.fingerprint)
        if wanted not in (signature["signer_sha1"], signature["signer_sha256"]):
            problems.append("the signer's certificate (SHA-256 %s) is not the one of the "
                            "expected fingerprint %s" % (signature["signer_sha256"],
                                                         expected.fingerprint))
    return problems


def judge(image_path, facts, archive=None, setup=None, ca_file=None, payload_only=False,
          expected_signer=None):
    """The Verdict of verify on an inspected image (`facts`, the inspect record)."""
    verdict = Verdict()
    verdict.problems.extend(facts["problems"])
    verdict.checked.append("payload rules")
    for role, given in (("archive", archive), ("setup", setup)):
        if given:
            verdict.problems.extend(embedded_file_problems(role, facts["payload"][role], given))
            verdict.checked.append("%s is %s" % (role, given))
        else:
            verdict.not_checked.append("the %s's content (no --%s)" % (role, role))
    signature = facts["signature"]
    if not signature["present"]:
        if payload_only:
            verdict.not_checked.append("a signature (not signed; --payload-only)")
        else:
            verdict.problems.append("the image is not signed (give --payload-only to check "
                                    "the payload alone)")
            verdict.not_checked.append("a signature (not signed)")
        if ca_file:
            verdict.not_checked.append("the certificate chain (not signed)")
        if expected_signer:
            verdict.problems.append("the image is not signed, so it has no signer to compare "
                                    "with the one expected")
        return verdict
    verdict.signer = signature["signer_subject"]
    if signature["signed_digest_matches"]:
        verdict.checked.append("the signed digest is the image's")
    elif signature["signed_digest_matches"] is None:
        verdict.not_checked.append("the signed digest (see above)")
    if signature["signer_signature_valid"]:
        verdict.checked.append("the signer's signature (%s)" % signature["signer_key"])
    elif signature["signer_signature_valid"] is None:
        verdict.not_checked.append("the signer's signature (see above)")
    if signature["signer_certificate_for_code_signing"]:
        verdict.checked.append("the signer's certificate is one for code signing")
    if expected_signer:
        found = signer_problems(signature, expected_signer)
        verdict.problems.extend(found)
        if not found:
            verdict.checked.append("the signer is the one expected")
    else:
        verdict.not_checked.append("who the signer is (no --expect-subject or "
                                   "--expect-fingerprint)")
    if ca_file:
        problem = chain_problem(image_path, ca_file)
        if problem:
            verdict.problems.append(problem)
            if problem.startswith(CHAIN_NOT_CHECKED):
                verdict.not_checked.append("the certificate chain (no osslsigncode)")
        else:
            verdict.checked.append("the certificate chain against %s" % ca_file)
    else:
        verdict.not_checked.append("the certificate chain (no --ca-file)")
    return verdict


def embedded_file_problems(role, embedded, path):
    if not os.path.isfile(path):
        raise ToolError(path, "the %s file to compare with does not exist" % role)
    if embedded is None:
        return []  # already a problem: the image carries no such resource
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        size = os.fstat(source.fileno()).st_size
        for piece in iter(lambda: source.read(PIECE_BYTES), b""):
            digest.update(piece)
    if size != embedded["size"] or digest.hexdigest() != embedded["sha256"]:
        return ["the embedded %s (%d bytes) is not the file %s (%d bytes)"
                % (role, embedded["size"], path, size)]
    return []


def chain_problem(image_path, ca_file):
    """None when osslsigncode verifies the signature with a chain to a certificate of
    `ca_file`; otherwise the problem, also when the chain could not be checked at all."""
    if not os.path.isfile(ca_file):
        raise ToolError(ca_file, "the CA file does not exist or is not a regular file")
    program = find_program(OSSLSIGNCODE)
    if program is None:
        return ("%s against %s: osslsigncode (Debian package osslsigncode) is not in PATH's "
                "folders" % (CHAIN_NOT_CHECKED, ca_file))
    completed = subprocess.run([program, "verify", "-in", image_path, "-CAfile", ca_file],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               errors="replace")
    if completed.returncode == 0:
        return None
    lines = [line.strip() for line in (completed.stdout + "\n" + completed.stderr).splitlines()
             if line.strip() and line.strip() != "Failed"]
    # OpenSSL's reason ends its error line: "...:Verify error: self-signed certificate".
    reasons = [line.split("Verify error:", 1)[1].strip() for line in lines
               if "Verify error:" in line]
    reason = (reasons or lines or ["exit code %d" % completed.returncode])[-1]
    return ("osslsigncode does not verify the signature with a certificate chain to %s (%s)"
            % (ca_file, reason))
