// The HTTP library's process-wide life: start-up initialises it before any
// thread runs; every use of a transfer handle is bracketed by an http_use,
// so the clean-up at exit runs only when no thread can touch the library
// any more (pool tests, submissions and long polls are never joined).
#pragma once

// Start-up, on the main thread before any other thread: fatal on failure.
void http_global_init(void);

// The clean-up at exit: refuses every later http_use and releases the
// library when no use is under way. With a use still under way (a long
// poll or a submission blocked in a transfer) the release is left to the
// end of the process, which is only moments away.
void http_global_cleanup(void);

// One use of the library by the calling thread: ok() is false once the
// clean-up has begun, and the caller must then leave the library alone.
class http_use
{
public:
	http_use();
	~http_use();
	bool ok() const
	{
		return entered_;
	}
	http_use(const http_use &) = delete;
	http_use &operator=(const http_use &) = delete;

private:
	bool entered_;
};
