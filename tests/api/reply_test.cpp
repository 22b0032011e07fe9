// The reply model: how each field type prints in both forms, escaping,
// empty records, the message table's texts and severities, the STATUS
// record, and the cap that drops whole texts.
#include <gtest/gtest.h>

#include "api/reply.h"
#include "api/server.h"
#include "engine/run/globals.h"
#include "engine/pools/pool.h"

#include <cstring>
#include <string>

namespace
{

// Tables of FieldCase and TextCase rows drive the exact-text tests: a row's fields go through
// format_record, or its code, id and text through message_text, and the whole string is compared.
// The single tests after them work on an api_reply, which message and io_add fill and wire_reply
// turns into the bytes to send, and they also watch its full, close and status_open flags. Some
// results depend on globals, so a test sets when, the pool array or the description before it
// calls message or message_text.
struct FieldCase {
	const char *label;
	// A function rather than a finished list, so that each of the three format_record calls in
	// BothForms gets newly built fields.
	api_field *(*build)();
	const char *plain;
	const char *json;
};

api_field *one_int()
{
	// The builders pass true as the last argument to have the value copied. They need it, because
	// a local such as v is gone by the time the caller prints the field.
	int v = -7;
	return api_add_int(nullptr, "I", &v, true);
}
api_field *one_uint64()
{
	// This is 2^64 - 1, which would print as -1 if it passed through a signed type.
	uint64_t v = 18446744073709551615ull;
	return api_add_uint64(nullptr, "U", &v, true);
}
api_field *one_bool()
{
	bool t = true, f = false;
	// The inner call runs first and its result is the list that the outer call extends, so T
	// prints before F.
	return api_add_bool(api_add_bool(nullptr, "T", &t, true), "F", &f, true);
}
api_field *one_timeval()
{
	// The 30 microseconds must be padded to six digits: 5.000030, where an unpadded 5.30 would
	// read as 300 milliseconds.
	struct timeval tv = {5, 30};
	return api_add_timeval(nullptr, "TV", &tv, true);
}
api_field *one_time()
{
	time_t t = 1700000000;
	return api_add_time(nullptr, "T", &t, true);
}
api_field *doubles()
{
	// One value goes through eight types to show that the type alone picks the number of digits.
	// 1.5 is exact in binary, so the long forms end in zeros, and the elapsed type prints no
	// decimals and rounds it to 2.
	double d = 1.5;
	api_field *r = api_add_double(nullptr, "D", &d, true);
	r = api_add_elapsed(r, "E", &d, true);
	r = api_add_mhs(r, "M", &d, true);
	r = api_add_mhtotal(r, "MT", &d, true);
	r = api_add_utility(r, "U", &d, true);
	r = api_add_freq(r, "F", &d, true);
	r = api_add_hs(r, "H", &d, true);
	return api_add_diff(r, "DI", &d, true);
}
api_field *floats()
{
	float f = 2.25f;
	return api_add_volts(api_add_temp(nullptr, "T", &f, true), "V", &f, true);
}
api_field *texts()
{
	// The same text is given to an escaped and an unescaped type. For E the plain form puts a
	// backslash before comma, equals sign, bar and backslash but leaves the quote, while JSON
	// escapes only the backslash and the quote. S prints its text as given in both forms.
	api_field *r = api_add_escape(nullptr, "E", "a,b=c|d\\e\"f", true);
	r = api_add_string(r, "S", "a,b=c|d\\e\"f", true);
	return api_add_const(r, "C", "x,y", true);
}
api_field *null_data()
{
	// With no data the type no longer matters: an int field prints the text (null), and JSON puts
	// it in quotes.
	return api_add_int(nullptr, "N", nullptr, true);
}
api_field *no_fields()
{
	return nullptr;
}
api_field *controls()
{
	return api_add_escape(nullptr, "E",
			      "a\nb\tc\x01"
			      "d\xff"
			      "e\xc3\xa9",
			      true);
}

const FieldCase field_cases[] = {
	{"Int", one_int, "I=-7|", "{\"I\":-7}"},
	{"Uint64", one_uint64, "U=18446744073709551615|", "{\"U\":18446744073709551615}"},
	{"Bool", one_bool, "T=true,F=false|", "{\"T\":true,\"F\":false}"},
	{"Timeval", one_timeval, "TV=5.000030|", "{\"TV\":5.000030}"},
	{"Time", one_time, "T=1700000000|", "{\"T\":1700000000}"},
	{"Doubles", doubles,
	 "D=1.500000,E=2,M=1.50,MT=1.5000,U=1.50,F=1.50,H=1.500000000000000,DI=1.50000000|",
	 "{\"D\":1.500000,\"E\":2,\"M\":1.50,\"MT\":1.5000,\"U\":1.50,\"F\":1.50,"
	 "\"H\":1.500000000000000,\"DI\":1.50000000}"},
	{"Floats", floats, "T=2.25,V=2.250|", "{\"T\":2.25,\"V\":2.250}"},
	{"Texts", texts, "E=a\\,b\\=c\\|d\\\\e\"f,S=a,b=c|d\\e\"f,C=x,y|",
	 "{\"E\":\"a,b=c|d\\\\e\\\"f\",\"S\":\"a,b=c|d\\e\"f\",\"C\":\"x,y\"}"},
	{"NullData", null_data, "N=(null)|", "{\"N\":\"(null)\"}"},
	{"NoFields", no_fields, "|", "{}"},
	{"ControlsAndBadBytes", controls,
	 "E=a\nb\tc\x01"
	 "d\xff"
	 "e\xc3\xa9|",
	 "{\"E\":\"a\\nb\\tc\\u0001d\\u00ffe\xc3\xa9\"}"},
};

class FieldPrint : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(FieldPrint, BothForms)
{
	const FieldCase &c = GetParam();
	EXPECT_EQ(format_record(c.build(), false, false), c.plain);
	EXPECT_EQ(format_record(c.build(), true, false), c.json);
	// The third argument puts a comma before the record, as needed when it follows another one in
	// a list.
	EXPECT_EQ(format_record(c.build(), true, true), std::string(",") + c.json);
}

INSTANTIATE_TEST_SUITE_P(Types, FieldPrint, ::testing::ValuesIn(field_cases),
			 [](const auto &info) { return std::string(info.param.label); });

TEST(FieldPrint, PointerFieldsReadWhenPrinted)
{
	// With the copy flag false the field refers to v itself, so v has to live until format_record
	// has run, and the later value 2 is printed.
	int v = 1;
	api_field *root = api_add_int(nullptr, "V", &v, false);
	v = 2;
	EXPECT_EQ(format_record(root, false, false), "V=2|");
}

TEST(FieldPrint, UnknownTypes)
{
	int v = 3;
	// A copy of an unknown type becomes the text Unknown at once; a
	// pointer to one prints Unknown.
	EXPECT_EQ(format_record(api_add_data_full(nullptr, "X", 99, &v, true), true, false),
		  "{\"X\":\"Unknown\"}");
	EXPECT_EQ(format_record(api_add_data_full(nullptr, "X", 99, &v, false), false, false),
		  "X=Unknown|");
}

TEST(Escape, NothingToEscapeComesBackAsIs)
{
	EXPECT_EQ(escape_string("plain text", true), "plain text");
	EXPECT_EQ(escape_string("plain text", false), "plain text");
}

// Message texts read the global pool array, so it is emptied both before and after each test to
// keep pool numbers and counts predictable.
class PoolsFixture : public ::testing::Test
{
protected:
	void SetUp() override
	{
		reset();
	}
	void TearDown() override
	{
		reset();
	}
	static void reset()
	{
		// The last entry is looked up anew on each pass, and the loop ends only because
		// remove_pool lowers total_pools.
		while (total_pools)
			remove_pool(pools[total_pools - 1]);
		// Cleared by hand so that no later test starts with a pointer to a pool removed above.
		currentpool = nullptr;
		enabled_pools = 0;
	}
	static void add_pools(int n)
	{
		for (int i = 0; i < n; i++) {
			struct pool *p = add_pool();
			p->rpc_url = strdup(("http://pool" + std::to_string(i)).c_str());
		}
	}
};

struct TextCase {
	int code;
	// Its meaning depends on the code: a pool number for 26, a truth value for 77, a plain number
	// for 82.
	int id;
	const char *text;
	// Pools created before the call. Code 7 prints this count, and code 26 turns 2 pools into the
	// range 0 - 1.
	int pools;
	char severity;
	const char *msg;
};

const TextCase text_cases[] = {
	{7, 0, nullptr, 3, 'S', "3 Pool(s)"},
	{26, 5, nullptr, 2, 'E', "Invalid pool id 5 - range is 0 - 1"},
	{77, 0, nullptr, 0, 'S', "Failover-Only set to false"},
	{77, 1, nullptr, 0, 'S', "Failover-Only set to true"},
	{49, 1, nullptr, 2, 'I', "Pool 1:'http://pool1' already enabled"},
	{102, 0, nullptr, 0, 'W', "Hotplug is not available"},
	{8, 0, nullptr, 0, 'E', "No pools"},
	{24, 0, nullptr, 0, 'E', "Missing JSON 'command'"},
	{68, 4, "http://gone", 1, 'S', "Removed pool 4:'http://gone'"},
	{82, 2, "queue", 0, 'S', "Set config 'queue' to 2"},
	{84, 10000, "Queue", 0, 'E', "Invalid number (10000) for 'Queue' range is 0-9999"},
	{45, 0, "save", 0, 'E', "Access denied to 'save' command"},
	{22, 0, nullptr, 0, 'S', "Quoxel versions"},
	// A text without arguments is not a format.
	{14, 0, "%s%n", 0, 'E', "Invalid command"},
	// A pool number outside the array has no URL.
	{27, 9, nullptr, 1, 'S', "Switching to pool 9:''"},
};

// PoolsFixture already brings in ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class MessageText : public PoolsFixture, public ::testing::WithParamInterface<TextCase>
{
};

TEST_P(MessageText, FormedFromTheTable)
{
	const TextCase &c = GetParam();
	add_pools(c.pools);
	// Starts at a value that no row expects, so a call that leaves it unset cannot pass.
	char severity = 0;
	std::string msg;
	ASSERT_TRUE(message_text(c.code, c.id, c.text, &severity, &msg));
	EXPECT_EQ(severity, c.severity);
	EXPECT_EQ(msg, c.msg);
}

INSTANTIATE_TEST_SUITE_P(Codes, MessageText, ::testing::ValuesIn(text_cases), [](const auto &info) {
	// The index is part of the name because code 77 occurs twice and gtest needs unique names.
	return "Code" + std::to_string(info.param.code) + "_" + std::to_string(info.index);
});

TEST(Message, StatusRecordInBothForms)
{
	api_reply reply;
	when = 1234;
	message(&reply, 22, 0, nullptr, false);
	EXPECT_EQ(reply.text,
		  "STATUS=S,When=1234,Code=22,Msg=Quoxel versions,Description=quoxel 3.3.1|");
	// The reply is used again without a reset, so the exact match also shows that message starts
	// the text anew.
	message(&reply, 22, 0, nullptr, true);
	EXPECT_EQ(reply.text, "{\"STATUS\":[{\"STATUS\":\"S\",\"When\":1234,\"Code\":22,"
			      "\"Msg\":\"Quoxel versions\",\"Description\":\"quoxel 3.3.1\"}]");
	EXPECT_FALSE(reply.status_open);
}

TEST(Message, CodeMissingFromTheTable)
{
	api_reply reply;
	when = 1;
	// The unknown number moves into Msg, while Code becomes -1 and the severity F.
	message(&reply, 12345, 0, nullptr, false);
	EXPECT_EQ(reply.text, "STATUS=F,When=1,Code=-1,Msg=12345,Description=quoxel 3.3.1|");
}

TEST(Message, MessageTextIsEscapedOnce)
{
	api_reply reply;
	when = 1;
	// A second pass would double the backslashes. JSON escapes the quote and leaves the comma, and
	// the plain form does the reverse.
	message(&reply, 55, 0, "http://a\"b,c", true);
	EXPECT_NE(reply.text.find("\"Msg\":\"Added pool 'http://a\\\"b,c'\""), std::string::npos)
		<< reply.text;
	message(&reply, 55, 0, "http://a\"b,c", false);
	EXPECT_NE(reply.text.find("Msg=Added pool 'http://a\"b\\,c'"), std::string::npos)
		<< reply.text;
}

TEST(Cap, WholeTextsOnlyAndFullStaysFull)
{
	api_reply reply;
	// Leaves room for ten characters and the NUL: API_REPLY_CAP - 11 + 10 is API_REPLY_CAP - 1,
	// the longest text that fits.
	std::string big(API_REPLY_CAP - 11, 'x');
	EXPECT_TRUE(io_add(&reply, big));
	EXPECT_TRUE(io_add(&reply, "0123456789")); // exactly the cap with its NUL
	EXPECT_FALSE(io_add(&reply, "y"));
	EXPECT_TRUE(reply.full);
	EXPECT_EQ(reply.text.size(), API_REPLY_CAP - 1);
	reply.reset();
	EXPECT_TRUE(io_add(&reply, big));
	// Ten of these twenty characters would fit, yet none is stored.
	EXPECT_FALSE(io_add(&reply, std::string(20, 'z')));
	// Once full, even a short text is dropped.
	EXPECT_FALSE(io_add(&reply, "a"));
	EXPECT_EQ(reply.text, big);
}

TEST(Cap, CutJsonReplyStaysValidJson)
{
	// A description too long for the reply: the STATUS record is dropped,
	// the sender closes the open array.
	api_reply reply;
	// The global must get its old pointer back before huge goes out of scope, or later messages
	// would read freed memory.
	char *saved = opt_api_description;
	std::string huge(API_REPLY_CAP, 'd');
	opt_api_description = huge.data();
	message(&reply, 22, 0, nullptr, true);
	opt_api_description = saved;
	EXPECT_TRUE(reply.full);
	std::string wire = wire_reply(reply, true);
	// A cut reply ends in id 0, whereas the complete one in TailAndTerminator ends in id 1.
	EXPECT_EQ(wire, std::string("{\"STATUS\":[],\"id\":0}") + '\0');
}

TEST(Wire, TailAndTerminator)
{
	api_reply reply;
	io_add(&reply, "{\"STATUS\":[{}],\"X\":[{}");
	// Tells wire_reply that the last array is still open, so it adds the square bracket before the
	// id.
	reply.close = true;
	EXPECT_EQ(wire_reply(reply, true),
		  std::string("{\"STATUS\":[{}],\"X\":[{}],\"id\":1}") + '\0');
	reply.reset();
	io_add(&reply, "A=1|");
	EXPECT_EQ(wire_reply(reply, false), std::string("A=1|") + '\0');
}

} // namespace
