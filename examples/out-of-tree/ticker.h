/* ticker.h: what the ticker logs, and how often, unless told otherwise. */
#ifndef TICKER_H
#define TICKER_H

#define TICKER_WORD "tick"
#define TICKER_INTERVAL_MS 100

#endif
