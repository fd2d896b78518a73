/*
 * Declares the abstract base a plugin's image sources derive from: only Render and GetSize must be
 * written, and every other operation has a default body. The named Set operations ignore their
 * arguments by default. The Get operations leave out untouched and return false, so a caller can
 * tell a name the source does not handle from a value it read.
 */
#pragma once
#include "Export.h"
#include "Math.h"

// Only GetString's out parameter uses String, and only by reference, so a declaration is enough
// here.
class String;

// Base of every image source the host drives each frame. The order of the virtual operations is
// part of the host's binary interface: do not reorder.
class HOSTAPI ImageSource {
public:
    virtual ~ImageSource();

    virtual void Preprocess() {}
    virtual void Tick(float seconds) { (void)seconds; }
    // Pure, so each concrete source must supply it, as it must GetSize.
    virtual void Render(const Vect2& pos, const Vect2& size) = 0;
    virtual Vect2 GetSize() const = 0;

    virtual void UpdateSettings() {}
    virtual void Start() {}
    virtual void Stop() {}

    virtual void GlobalSourceLeaveScene() {}
    virtual void GlobalSourceEnterScene() {}

    virtual void SetFloat(const wchar_t* name, float value) { (void)name; (void)value; }
    virtual void SetInt(const wchar_t* name, int value) { (void)name; (void)value; }
    virtual void SetString(const wchar_t* name, const wchar_t* value) { (void)name; (void)value; }
    virtual void SetVector(const wchar_t* name, const Vect& value) { (void)name; (void)value; }
    virtual void SetVector2(const wchar_t* name, const Vect2& value) { (void)name; (void)value; }
    virtual void SetVector4(const wchar_t* name, const Vect4& value) { (void)name; (void)value; }
    virtual void SetMatrix(const wchar_t* name, const Matrix& value) { (void)name; (void)value; }

    // The default answers false and writes nothing to out, meaning the name is not handled; the
    // other Get defaults below behave the same way.
    virtual bool GetFloat(const wchar_t* name, float& out) const { (void)name; (void)out; return false; }
    virtual bool GetInt(const wchar_t* name, int& out) const { (void)name; (void)out; return false; }
    virtual bool GetString(const wchar_t* name, String& out) const { (void)name; (void)out; return false; }
    virtual bool GetVector(const wchar_t* name, Vect& out) const { (void)name; (void)out; return false; }
    virtual bool GetVector2(const wchar_t* name, Vect2& out) const { (void)name; (void)out; return false; }
    virtual bool GetVector4(const wchar_t* name, Vect4& out) const { (void)name; (void)out; return false; }
    virtual bool GetMatrix(const wchar_t* name, Matrix& out) const { (void)name; (void)out; return false; }
};
