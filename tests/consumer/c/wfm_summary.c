/* Prints each stored channel of a waveform file: its length and its smallest
 * and largest value with their times. Links one loader, so it reads the files
 * of that loader's family. */
#include <stdint.h>
#include <stdio.h>

#include <ostrel/wfm.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    WfmFile* file = wfmOpen(argv[1]); /* null: not a valid file of this loader's family */
    if (file == NULL) {
        fprintf(stderr, "%s: not a file of this loader's family\n", argv[1]);
        return 1;
    }
    uint32_t stored = wfmGetBm(file); /* bit n set: channel n is stored */
    int status = 0;
    for (int32_t n = 0; n < 32; ++n) {
        WfmChannel* ch = (stored >> n & 1u) ? chOpen(file, n) : NULL;
        if (ch == NULL) continue;
        int32_t length = chGetLength(ch);
        /* value = (raw - yRef - yOr) * yInc; time of sample i = xOr + i * xInc */
        int32_t yRef = chGetYRef(ch), yOr = chGetYOr(ch);
        double yInc = chGetYInc(ch), xOr = chGetXOr(ch), xInc = chGetXInc(ch);
        double min = 0, max = 0, minTime = 0, maxTime = 0;
        int32_t done = 0;
        uint8_t piece[4096];
        while (done < length) {
            chSeek(ch, done, WFM_SEEK_FIRST); /* a read never moves the position */
            int32_t got = chRead(ch, (int32_t)sizeof piece, piece);
            if (got <= 0) break; /* the file ends early */
            for (int32_t i = 0; i < got; ++i) {
                double value = ((double)piece[i] - yRef - yOr) * yInc;
                double time = xOr + (double)(done + i) * xInc;
                if (done + i == 0 || value < min) min = value, minTime = time;
                if (done + i == 0 || value > max) max = value, maxTime = time;
            }
            done += got;
        }
        printf("CH%d: %d of %d samples, min %.17g at %.17g s, max %.17g at %.17g s\n", (int)n + 1, (int)done,
               (int)length, min, minTime, max, maxTime);
        if (done < length) status = 1;
        chClose(ch);
    }
    wfmClose(file);
    return status;
}
