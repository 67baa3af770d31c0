/* Reference fixture from the Windows provider: stored-password scrambling of Japanese
   values, RC4 under the built-in scramble word "tenpoint" (8 bytes), then base64. */
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>
#include <string.h>

static void scramble(const char *label, const unsigned char *clear, DWORD len, FILE *out) {
    HCRYPTPROV prov; HCRYPTHASH hash; HCRYPTKEY key;
    static const char word[] = "tenpoint";
    if (!CryptAcquireContextA(&prov, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) { fprintf(out, "acquire failed %lu\n", GetLastError()); return; }
    CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash);
    CryptHashData(hash, (const BYTE *)word, 8, 0);
    if (!CryptDeriveKey(prov, CALG_RC4, hash, 0x00380004, &key)) { fprintf(out, "derive failed %lu\n", GetLastError()); return; }
    unsigned char buf[256]; memcpy(buf, clear, len); DWORD n = len;
    CryptEncrypt(key, 0, TRUE, 0, buf, &n, sizeof buf);
    char text[512]; DWORD textLen = sizeof text;
    CryptBinaryToStringA(buf, n, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text, &textLen);
    fprintf(out, "%s clear-bytes=", label);
    for (DWORD i = 0; i < len; i++) fprintf(out, "%02x", clear[i]);
    fprintf(out, " scrambled=%s\n", text);
    CryptDestroyKey(key); CryptDestroyHash(hash); CryptReleaseContext(prov, 0);
}

int main(void) {
    FILE *out = fopen("scrambled-cp932.txt", "w");
    /* 秘密 and パスワード123 in CP932 */
    const unsigned char p1[] = {0x94,0xe9,0x96,0xa7};
    const unsigned char p2[] = {0x83,0x70,0x83,0x58,0x83,0x8f,0x81,0x5b,0x83,0x68,'1','2','3'};
    scramble("himitsu", p1, sizeof p1, out);
    scramble("password123", p2, sizeof p2, out);
    fclose(out);
    return 0;
}
