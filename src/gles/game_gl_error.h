#pragma once
// The game's GL error, whoever raised it. The host keeps one error until it is read, the first
// since the last read, and drops the later ones; an error of the bridge's own (a draw it
// refuses to make) takes its place among them as if the host had raised it at that moment.
//
// Used only on the thread that holds the context.

#include <GLES2/gl2.h>

class GameGlError {
public:
    // A new context: nothing pending.
    void Reset() { pending_ = GL_NO_ERROR; }
    // An error of the bridge's for a call it makes no further: it stands only when no error is
    // pending yet, the host's included.
    void Raise(GLenum error) {
        if (pending_ == GL_NO_ERROR) pending_ = glGetError();
        if (pending_ == GL_NO_ERROR) pending_ = error;
    }
    // Before host code reads the host's flag for calls of its own: the host's unread error is
    // the game's, and stands when none is pending yet, as Take would have given it; the host's
    // flag is left clear.
    void SetAside() {
        const GLenum host = DrainHost();
        if (pending_ == GL_NO_ERROR) pending_ = host;
    }
    // The game's glGetError: the first error since the last read. The host's own flag is read
    // every time, so that an error it raised after the bridge's goes as the host drops it.
    GLenum Take() {
        const GLenum host = glGetError();
        const GLenum first = pending_ != GL_NO_ERROR ? pending_ : host;
        pending_ = GL_NO_ERROR;
        return first;
    }

    // Clears the host's flag and answers the error it held. A host with several flags gives one
    // a read: the first is answered and the later ones go, as a host with one flag drops them.
    static GLenum DrainHost() {
        GLenum first = GL_NO_ERROR;
        for (int i = 0; i < kMaxHostFlags; ++i) {
            const GLenum host = glGetError();
            if (host == GL_NO_ERROR) break;
            if (first == GL_NO_ERROR) first = host;
        }
        return first;
    }

private:
    static constexpr int kMaxHostFlags = 8;
    GLenum pending_ = GL_NO_ERROR;
};
