/* The public headers compile as plain C, and the basic calls work from C. */
#include <CoreFoundation/CFRuntimeExtension.h>
#include <CoreFoundation/CoreFoundation.h>

#include <stdio.h>
#include <string.h>

/* Runs a number, a string, a dictionary and a property list through the C interface, adding up
   failed checks and reporting them through the exit status. check yields 1 on failure so that main
   can sum its results. */
static int check(int ok, const char* what) {
    if (!ok) fprintf(stderr, "failed: %s\n", what);
    return ok ? 0 : 1;
}

int main(void) {
    int failures = 0;
    int value = 42, out = 0;
    char text[16];
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value);
    CFStringRef string =
        CFStringCreateWithCString(kCFAllocatorDefault, "abc", kCFStringEncodingUTF8);
    const void* keys[1];
    const void* values[1];
    CFDictionaryRef dict;
    CFDataRef xml;

    keys[0] = string;
    values[0] = number;
    dict = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
    failures += check(CFNumberGetValue(number, kCFNumberSInt32Type, &out) && out == 42, "number");
    failures += check(CFStringGetCString(string, text, sizeof text, kCFStringEncodingUTF8) &&
                          strcmp(text, "abc") == 0,
                      "string");
    failures += check(CFDictionaryGetValue(dict, CFSTR("abc")) == number, "dictionary");
    xml =
        CFPropertyListCreateData(kCFAllocatorDefault, dict, kCFPropertyListXMLFormat_v1_0, 0, NULL);
    failures += check(xml != NULL && CFDataGetLength(xml) > 0, "property list");
    if (xml) CFRelease(xml);
    CFRelease(dict);
    CFRelease(string);
    CFRelease(number);
    return failures == 0 ? 0 : 1;
}
